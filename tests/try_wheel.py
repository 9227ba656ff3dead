"""Runs in the environment where the wheel is installed, on the system's packages.

    python -I try_wheel.py README DEMO SERVICE_DIRECTORY MODULE...

Imports each of the wheel's modules, runs the README's examples and the demo (with the made-up
central service found in SERVICE_DIRECTORY), and fails if the wheel imported a module outside the
standard library that no dependency it declares provides, or declares one that it never imports.
"""

import builtins
import dis
import doctest
import importlib
import importlib.metadata
import re
import runpy
import sys

IMPORT_NAME = dis.opmap["IMPORT_NAME"]


def for_the_wheel(frame):
    """Return the module of the wheel on whose behalf an import runs, or None for another's.

    An `import` statement is its own module's. Compiled code asks through `__import__`: a compiled
    module while it loads, for itself, and a compiled function for its Python caller's module as
    far as the frames tell. Such a caller counts for the wheel when it is this script, the README's
    examples or the demo, which call nothing compiled but the wheel's and NumPy's.
    """
    while frame.f_globals.get("__name__", "").startswith("importlib"):
        if frame.f_code.co_name == "_load_unlocked":
            name = frame.f_locals["spec"].name
            return name if name.startswith("velkardune.") else None
        frame = frame.f_back
    name = frame.f_globals.get("__name__", "")
    if name.startswith("velkardune."):
        return name
    by_statement = frame.f_code.co_code[frame.f_lasti] == IMPORT_NAME
    return name if name == "__main__" and not by_statement else None


def trace_imports():
    """Return the mapping that gathers each module imported for the wheel, and who imported it."""
    imported = {}
    original = builtins.__import__

    def traced(name, globals=None, locals=None, fromlist=(), level=0):
        top = name.partition(".")[0]
        if level == 0 and top != "velkardune" and top not in sys.stdlib_module_names:
            importer = for_the_wheel(sys._getframe(1))
            if importer:
                imported.setdefault(top, importer)
        return original(name, globals, locals, fromlist, level)

    builtins.__import__ = traced
    return imported


def canonical(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def mismatches(imported):
    """Return what is wrong between the modules imported for the wheel and what it declares."""
    requirements = importlib.metadata.requires("velkardune") or []
    declared = {canonical(re.match(r"[\w.-]+", requirement)[0]) for requirement in requirements}
    providers = importlib.metadata.packages_distributions()
    provided = {
        module: {canonical(name) for name in providers.get(module, ())} for module in imported
    }
    undeclared = [module for module in sorted(imported) if not provided[module] & declared]
    unused = sorted(declared.difference(*provided.values()))
    found = []
    if undeclared:
        names = ", ".join(f"{module} (by {imported[module]})" for module in undeclared)
        found.append(f"the wheel imports modules that it does not declare: {names}")
    if unused:
        found.append(f"the wheel declares dependencies that it never imports: {', '.join(unused)}")
    return found


def main(readme, demo, service_directory, *modules):
    imported = trace_imports()
    for name in modules:
        assert importlib.import_module(name).__file__.startswith(sys.prefix), name
    failed, _ = doctest.testfile(readme, module_relative=False, optionflags=doctest.ELLIPSIS)
    assert not failed, "the README's examples fail against the wheel"
    sys.path.append(service_directory)
    runpy.run_path(demo, run_name="__main__")
    sys.exit("\n".join(mismatches(imported)) or None)


if __name__ == "__main__":
    main(*sys.argv[1:])
