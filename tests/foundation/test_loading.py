"""Loading a module, and leaving a process while one is at work."""

import shutil
import subprocess
from pathlib import Path

import pytest

from tests.support import SANITIZED, run_python
from velkardune.functions import hobblestave

PACKAGE = Path(hobblestave.__file__).parents[1]


@pytest.mark.parametrize("library", sorted(PACKAGE.rglob("*.so")), ids=lambda path: path.name)
def test_a_library_exports_its_entry_point_alone(library):
    command = ["nm", "--dynamic", "--defined-only", "--format=just-symbols", library]
    symbols = subprocess.check_output(command, text=True).split()
    assert symbols == ["PyInit_" + library.name.partition(".")[0]]


def test_the_body_runs_once():
    printed = run_python(
        """
        import importlib, importlib.util
        from velkardune.functions import hobblestave

        scan = hobblestave.contains_retired_function_token
        assert importlib.reload(hobblestave).contains_retired_function_token is scan
        origin = hobblestave.__spec__
        try:
            origin.loader.exec_module(importlib.util.module_from_spec(origin))
        except RuntimeError as error:
            print(error)
        assert scan("rotation_abcdef")
        """
    )
    assert printed == (
        "Module 'hobblestave' has already been imported. Re-initialisation is not supported."
    )


@pytest.mark.parametrize("main_is_first", [True, False])
def test_only_one_interpreter_may_load_a_module(main_is_first):
    printed = run_python(
        """
        import sys, _xxsubinterpreters as interpreters

        USE = '''
        try:
            from velkardune.local_server.drowsegate import _DrowsegateApp
            _DrowsegateApp()
        except (ImportError, TypeError) as error:
            print(type(error).__name__, error, flush=True)
        '''
        other = interpreters.create()
        uses = [lambda: exec(USE), lambda: interpreters.run_string(other, USE)]
        for use in uses if sys.argv[1] == "True" else reversed(uses):
            use()
        """,
        main_is_first,
    )
    assert printed.splitlines() == [
        "TypeError _DrowsegateApp.__init__() missing 1 required positional argument: 'app_factory'",
        "ImportError Interpreter change detected - this module can only be loaded into one "
        "interpreter per process.",
    ]


def test_a_failed_import_can_be_tried_again():
    run_python(
        """
        import sys, types

        TELEMETRY, NAME = "velkardune.telemetry.logging_style", "velkardune.functions.hobblestave"
        for broken, kind in (None, ModuleNotFoundError), (types.ModuleType("bare"), ImportError):
            sys.modules[TELEMETRY] = broken
            try:
                __import__(NAME)
            except ImportError as error:
                assert type(error) is kind and error.name == TELEMETRY
            assert NAME not in sys.modules

        del sys.modules[TELEMETRY]
        from velkardune.functions import hobblestave
        assert hobblestave.contains_retired_function_token(["rotation_abcdef"])
        """
    )


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer refuses deep binding")
def test_another_python_version_gets_a_warning(tmp_path):
    # Deep binding lets this library's answer come before the interpreter's own.
    impostor = tmp_path / "impostor.so"
    source = 'extern "C" const char* Py_GetVersion() { return "3.12.0"; }'
    compile_it = ["c++", "-shared", "-fPIC", "-x", "c++", "-", "-o", impostor]
    subprocess.run(compile_it, input=source, text=True, check=True)
    library = shutil.copy(next(PACKAGE.glob("local_server/drowsegate.*.so")), tmp_path)
    subprocess.run(["patchelf", "--add-needed", impostor, library], check=True)
    printed = run_python(
        """
        import os, sys, warnings

        sys.path.insert(0, sys.argv[1])
        sys.setdlopenflags(os.RTLD_NOW | os.RTLD_DEEPBIND)
        with warnings.catch_warnings(record=True) as caught:
            from drowsegate import _DrowsegateApp
        print(*(f"{each.category.__name__}: {each.message}" for each in caught))
        """,
        tmp_path,
    )
    assert printed == (
        "RuntimeWarning: module 'drowsegate' was built for Python 3.11 but runs on 3.12.0"
    )


def test_a_process_exits_cleanly_while_daemon_threads_are_inside_a_module():
    for _ in range(8):
        run_python(
            """
            import threading, time
            from velkardune.functions.hobblestave import contains_retired_function_token as scan

            class Endless(dict):
                def items(self):
                    while True:
                        time.sleep(0.0001)
                        yield [object()], {}

            class SlowToGo:
                def __del__(self, sleep=time.sleep):
                    sleep(0.02)  # Lets the threads ask for the GIL during finalisation.

            for _ in range(8):
                threading.Thread(target=lambda: scan([{"a": [Endless()]}]), daemon=True).start()
            time.sleep(0.02)
            time.last = SlowToGo()
            """
        )
