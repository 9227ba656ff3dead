"""Every shortcut answers as plain Python does, whatever a caller replaced, before the first use or
after it.

A row is the source of a program that defines `ours()` and `plain()`: the call through our module,
and the few lines of plain Python a user would write instead, with the same inputs and the same
replacements. Each row runs in a new interpreter with a time limit, so that a hang or a crash fails
that row alone; both answers, or the kind and message of what each raised, must be the same.
"""

import textwrap

import pytest

from tests.support import SANITIZED, SHOW, outcome

SECONDS = 60 if SANITIZED else 20

ROWS = {
    # A sequence that is true but has no items: `randrange(0)` raises, it must not be skipped.
    "a draw from no replacements": """
        import random
        from velkardune.search_templates.tansywhorl import point_mutation
        from tests.support import plain_operators

        class TrueButEmpty(list):
            def __bool__(self):
                return True

        graph = {"type": "rotation", "node": "x", "children": []}
        ours = lambda: point_mutation(graph, TrueButEmpty(), random.Random(1))
        plain = lambda: plain_operators.point_mutation(graph, TrueButEmpty(), random.Random(1))
    """,
    # What a shortcut skips is known by what it is: the standard library's function by its module,
    # qualified name and file, a built-in function by identity, whatever was in place first.
    "a namespace's bytes read by a replaced getter, replaced before the first id": """
        import uuid

        state = [0]
        standard = uuid.UUID.bytes.fget
        uuid.UUID.bytes = property(lambda self: standard(self)[:-1] + bytes(state))

        def two_ids(make_id):
            state[:] = [0]
            first = make_id()
            state[:] = [1]
            return first, make_id()

        def ours():
            from velkardune.persistence import wrenfold
            return two_ids(lambda: wrenfold.stable_source_id("a"))

        def plain():
            from velkardune.persistence import wrenfold
            return two_ids(lambda: str(uuid.uuid5(wrenfold._EVENT_ID_NAMESPACE, "a")))
    """,
    # A profiler sees each call of the standard getter that plain Python makes.
    "a namespace's bytes read under a profiler": """
        import sys, uuid

        def getter_calls(make_id):
            calls = []
            sys.setprofile(lambda frame, event, _: calls.append(frame.f_code.co_qualname)
                           if event == "call" else None)
            try:
                make_id(), make_id()
            finally:
                sys.setprofile(None)
            return calls.count("UUID.bytes")

        def ours():
            from velkardune.persistence import wrenfold
            return getter_calls(lambda: wrenfold.stable_source_id("a"))

        def plain():
            from velkardune.persistence import wrenfold
            return getter_calls(lambda: uuid.uuid5(wrenfold._EVENT_ID_NAMESPACE, "a"))
    """,
    "a settings file read while pathlib's own io is replaced": """
        import io, os, pathlib, tempfile, types

        directory = tempfile.TemporaryDirectory()
        path = os.path.join(directory.name, "settings.yaml")
        pathlib.Path(path).write_text("batch_size: 40\\n", encoding="utf-8")
        replaced_open = lambda file, mode="r", *arguments, **keywords: io.StringIO("batch_size: 7\\n")
        pathlib.io = types.SimpleNamespace(open=replaced_open, text_encoding=io.text_encoding)

        def ours():
            from velkardune.config import dovetack
            return dovetack.load_dovetack(path).batch_size

        def plain():
            from velkardune.config import dovetack
            return dovetack._load_yaml_text(pathlib.Path(path).read_text(encoding="utf-8"))["batch_size"]
    """,
    "a memory reading while open is replaced, everywhere and before the first reading": """
        import _io, builtins, io

        def replaced_open(file, mode="r", *arguments, **keywords):
            return io.StringIO("MemAvailable:  7 kB\\n")

        _io.open = builtins.open = replaced_open

        def ours():
            from velkardune.search_templates import _fennickdew
            return _fennickdew.available_memory_bytes()

        def plain():
            with open("/proc/meminfo", "r", encoding="utf-8") as lines:
                for line in lines:
                    if line.startswith("MemAvailable:") and len(line.split()) >= 2:
                        return int(line.split()[1]) * 1024
    """,
    # A class attribute over a field, whose own class becomes a data descriptor after the first read.
    "a record's field under a descriptor that gains a __set__": """
        from datetime import datetime
        from velkardune.data_platform.reference_mapping.quillbrake import OptionIdentity

        class Shown:
            def __get__(self, instance, owner=None):
                return "from the descriptor"

        class Struck(OptionIdentity):
            strike = Shown()

        option = Struck("btc", datetime(2025, 6, 27, 8), "1.5", "C", "European", "usd")

        def before_and_after(key):
            first = key()
            Shown.__set__ = lambda self, instance, value: None
            try:
                return first, key()
            finally:
                del Shown.__set__

        ours = lambda: before_and_after(lambda: option.identity_key)
        plain = lambda: before_and_after(
            lambda: (option.underlying, option.expiry, option.strike, option.option_type))
    """,
    # A key of a text subclass ahead of a name: every read of the name asks its `__eq__`.
    "a logger read from a namespace whose keys are not all texts": """
        from tests.support import ask_first

        def times_asked(names, report):
            asked = []
            ask_first(names, "log_library_surface_events", lambda *arguments, **keywords: None, asked)
            for _ in range(3):
                report()
            return len(asked)

        def ours():
            from velkardune.functions import hobblestave
            return times_asked(vars(hobblestave), lambda: hobblestave.contains_retired_function_token([]))

        def plain():
            names = {}
            exec("def report():\\n    log_library_surface_events()\\n", names)
            return times_asked(names, names["report"])
    """,
    "a replaced function of the module, called by name from another": """
        from tests.support import ask_first

        def times_asked(names, n_jobs):
            asked = []
            ask_first(names, "default_n_jobs", lambda: 3, asked)
            return n_jobs(), len(asked)

        def ours():
            from velkardune.config import dovetack
            return times_asked(vars(dovetack), lambda: dovetack.default_dovetack().n_jobs)

        def plain():
            names = {}
            exec("def n_jobs():\\n    return default_n_jobs()\\n", names)
            return times_asked(names, names["n_jobs"])
    """,
    # The canonical writer hands what it does not write itself to `json.dumps` as it is now, as
    # `json.dumps(...)` reads it: neither the function seen at its first use nor one replaced
    # before the import.
    "json.dumps replaced after the writer's first use": """
        import hashlib, json
        from velkardune.persistence.wrenfold import graph_identity

        graph = {"big": 10**30}  # Beyond 64 bits: `json` writes it.
        graph_identity(graph)
        json.dumps = lambda value, **keywords: "[]"

        def plain():
            text = json.dumps(
                graph, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False
            )
            return hashlib.sha256(text.encode()).hexdigest()

        ours = lambda: graph_identity(graph)
    """,
    "json.dumps replaced before the import, then restored": """
        import json
        original = json.dumps
        json.dumps = lambda value, **keywords: "replaced"
        from velkardune.submissions.earnings import _cache_payload_json

        payload = {"big": 10**30}
        _cache_payload_json(payload)
        json.dumps = original
        ours = lambda: _cache_payload_json(payload)
        plain = lambda: json.dumps(payload, sort_keys=True, separators=(",", ":"))
    """,
    # The writer stands in for `json.dumps` only while it, its defaults and its encoder class are
    # the standard library's own, and no profiler would see the calls it skips.
    "json.dumps replaced, on values the writer writes": """
        import json
        from velkardune.submissions.earnings import _cache_payload_json

        payload = {"b": [1, 2.5, None], "a": "text"}
        _cache_payload_json(payload)
        json.dumps = lambda value, **keywords: "replaced"
        ours = lambda: _cache_payload_json(payload)
        plain = lambda: json.dumps(payload, sort_keys=True, separators=(",", ":"))
    """,
    "a default of json.dumps changed in place": """
        import json
        from velkardune.submissions.earnings import _cache_payload_json

        payload = {"b": [1, 2], "a": "text"}
        _cache_payload_json(payload)
        json.dumps.__kwdefaults__["indent"] = 1
        ours = lambda: _cache_payload_json(payload)
        plain = lambda: json.dumps(payload, sort_keys=True, separators=(",", ":"))
    """,
    "json's encoder class replaced": """
        import json
        from tests.support.plain_json import identity
        from velkardune.persistence.wrenfold import graph_identity

        class Loud(json.JSONEncoder):
            def encode(self, value):
                return super().encode(value).upper()

        graph = {"nodes": [{"id": "n1"}]}
        graph_identity(graph)
        json.JSONEncoder = Loud
        ours = lambda: graph_identity(graph)
        plain = lambda: identity(graph)
    """,
    "a built-in that json's encoder reads, shadowed in its namespace": """
        import builtins, json.encoder
        from velkardune.submissions.earnings import _cache_payload_json

        asked = []

        def isinstance(value, kinds):
            asked.append(kinds)
            return builtins.isinstance(value, kinds)

        payload = {"a": [1, "x"]}
        _cache_payload_json(payload)
        json.encoder.isinstance = isinstance

        def counted(action):
            asked.clear()
            return action(), len(asked)

        ours = lambda: counted(lambda: _cache_payload_json(payload))
        plain = lambda: counted(lambda: json.dumps(payload, sort_keys=True, separators=(",", ":")))
    """,
    "the canonical writer under a profiler": """
        import sys
        from tests.support.plain_json import identity
        from velkardune.persistence.wrenfold import graph_identity

        def calls_seen(action):
            seen = []
            def profile(frame, event, argument):
                if event == "call" and frame.f_code.co_name in ("dumps", "encode", "iterencode"):
                    seen.append(frame.f_code.co_name)
            sys.setprofile(profile)
            try:
                action()
            finally:
                sys.setprofile(None)
            return seen

        graph = {"nodes": [{"id": "n1"}]}
        graph_identity(graph)
        ours = lambda: calls_seen(lambda: graph_identity(graph))
        plain = lambda: calls_seen(lambda: identity(graph))
    """,
}


def answers(source):
    printed = outcome(
        SHOW + textwrap.dedent(source) + "\nshow(ours)\nprint('--')\nshow(plain)\n", seconds=SECONDS
    )
    ours, _, plain = printed.partition("\n--\n")
    return ours, plain


@pytest.mark.parametrize("source", ROWS.values(), ids=ROWS.keys())
def test_answers_as_plain_python(source):
    ours, plain = answers(source)
    assert ours == plain
