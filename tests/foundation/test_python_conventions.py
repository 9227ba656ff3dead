"""Outside capture, every function and method is called and described as a Python function is."""

import builtins
import importlib
import inspect
import pydoc
import sys
import types

import pytest

from tests.support import Alias
from velkardune.auth_onboarding.keldrift import vault_already_initialized_is_ready
from velkardune.search_templates import _fennickdew

MODULES = [
    "velkardune.persistence.plovercast",
    "velkardune.config.dovetack",
    "velkardune.search_templates._fennickdew",
    "velkardune.search_templates.borrowlume",
    "velkardune.search_templates.tansywhorl",
    "velkardune.simulator_engine.pnl_engines.marlpike",
    "velkardune.simulator_engine.options.settlement",
    "velkardune.simulation.gannetry",
    "velkardune.simulation.ormsleet",
    "velkardune.simulation.spindlecote",
    "velkardune.submissions.earnings",
    "velkardune.cli.slatemere",
    "velkardune.data_platform.reference_mapping.quillbrake",
    "velkardune.functions.hobblestave",
    "velkardune.security.transport",
    "velkardune.local_server.drowsegate",
    "velkardune.auth_onboarding.keldrift",
]


def is_native(value):
    """Whether `value` is one of our functions. Each module has a function type of its own."""
    kind = type(value)
    return (kind.__module__, kind.__qualname__) == ("velkardune", "function")


def native_callables(module):
    """The module's functions, and the methods, class methods, static methods and property
    getters of the classes it defines."""
    found = []
    for value in vars(module).values():
        if is_native(value) and value.__module__ == module.__name__:
            found.append(value)
        if isinstance(value, type) and value.__module__ == module.__name__:
            for member in vars(value).values():
                member = getattr(member, "__func__", getattr(member, "fget", member))
                if is_native(member):
                    found.append(member)
    return found


CALLABLES = [each for name in MODULES for each in native_callables(importlib.import_module(name))]


def plain_function(function):
    """A Python function with the signature of `function`, and its qualified name."""
    parameters = [
        parameter.replace(
            annotation=inspect.Parameter.empty,
            default=inspect.Parameter.empty if parameter.default is parameter.empty else None,
        )
        for parameter in inspect.signature(function).parameters.values()
    ]
    names = {}
    exec(f"def {function.__name__}{inspect.Signature(parameters)}: pass", names)
    plain = names[function.__name__]
    plain.__qualname__ = function.__qualname__
    return plain


def call_shapes(parameters):
    """Calls that a signature may refuse, as (positional arguments, keyword arguments)."""
    kinds = inspect.Parameter
    positional = [each for each in parameters if each.kind == kinds.POSITIONAL_OR_KEYWORD]
    required = [each for each in positional if each.default is each.empty]
    keyword_only = [
        each.name
        for each in parameters
        if each.kind == kinds.KEYWORD_ONLY and each.default is each.empty
    ]
    shapes = [
        ([], {}),
        ([0] * len(required), {}),
        ([0] * (len(positional) + 3), {}),
        ([0] * (len(positional) + 1), dict.fromkeys(keyword_only, 0)),
        ([], {"bogus": 0}),
        ([0], {"bogus": 0}),
        ([0] * (len(required) + 1), {"bogus": 0, **dict.fromkeys(keyword_only, 0)}),
    ]
    shapes += [([0] * (len(required) - short), {}) for short in (1, 2) if short <= len(required)]
    if positional:
        shapes.append(([0] * len(required) or [0], {positional[0].name: 0}))
        shapes.append(([0] * len(required) or [0], {Alias("alias", positional[0].name): 0}))
    # A text subclass that its own `__eq__` makes equal to every parameter, or to none.
    shapes.append(([], {Alias("alias", *(each.name for each in parameters)): 0}))
    shapes.append(([0], {Alias("bogus"): 0}))
    return shapes


def refusal(function, arguments, keywords):
    try:
        function(*arguments, **keywords)
    except TypeError as error:
        return str(error)
    return None


def bound_forms(function):
    """The function itself, and bound to an instance when it takes one."""
    parameters = list(inspect.signature(function).parameters.values())
    yield function, plain_function(function), parameters
    if "." in function.__qualname__ and parameters and parameters[0].name in ("self", "cls"):
        instance = object()
        yield (
            types.MethodType(function, instance),
            types.MethodType(plain_function(function), instance),
            parameters[1:],
        )


@pytest.mark.parametrize("function", CALLABLES, ids=lambda function: function.__qualname__)
def test_an_argument_error_is_that_of_a_python_function_with_the_same_signature(function):
    differences = []
    for ours, plain, parameters in bound_forms(function):
        for arguments, keywords in call_shapes(parameters):
            expected = refusal(plain, arguments, keywords)
            if expected is not None and refusal(ours, arguments, keywords) != expected:
                differences.append((len(arguments), keywords, expected))
    assert differences == []


def test_every_module_is_walked():
    modules = {function.__module__ for function in CALLABLES}
    assert len(modules) == len(MODULES) == 17


def test_a_doc_text_is_a_docstring_and_help_shows_the_signature_once():
    for function in CALLABLES:
        assert not (function.__doc__ or "").startswith(f"{function.__name__}("), function
    guard = pydoc.plain(pydoc.render_doc(vault_already_initialized_is_ready))
    assert guard.count("vault_already_initialized_is_ready(") == 1


def test_a_deleted_own_function_is_the_name_error_of_a_python_module(monkeypatch, capsys):
    # A Python module with the same names, whose `total_memory_bytes` is Python's.
    plain = types.ModuleType("plain")
    names = {name: value for name, value in vars(_fennickdew).items() if name[:2] != "__"}
    vars(plain).update(names)
    exec("def total_memory_bytes():\n    return _meminfo_bytes('MemTotal')", vars(plain))
    # The interpreter's display offers a close name, found here among the built-ins.
    monkeypatch.setattr(builtins, "_meminfo_byte", None, raising=False)
    seen = []
    for module in (plain, _fennickdew):
        monkeypatch.delattr(module, "_meminfo_bytes")
        with pytest.raises(NameError) as raised:
            module.total_memory_bytes()
        sys.__excepthook__(NameError, raised.value, raised.tb)
        shown = capsys.readouterr().err.splitlines()[-1]
        seen.append((str(raised.value), raised.value.name, shown))
    message = "name '_meminfo_bytes' is not defined"
    hint = "Did you mean: '_meminfo_byte'?"
    assert seen[1] == seen[0] == (message, "_meminfo_bytes", f"NameError: {message}. {hint}")
