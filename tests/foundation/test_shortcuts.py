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
    #
    # The search templates: the genetic operators and the memory readings.
    #
    # The first row's case, for a subtree.
    "a draw from no replacements, for a subtree": """
        import random
        from velkardune.search_templates.tansywhorl import subtree_mutation
        from tests.support import plain_operators

        class TrueButEmpty(list):
            def __bool__(self):
                return True

        graph = {"type": "rotation", "node": "x", "children": [{"type": "feature"}]}
        ours = lambda: subtree_mutation(graph, TrueButEmpty(), random.Random(1))
        plain = lambda: plain_operators.subtree_mutation(graph, TrueButEmpty(), random.Random(1))
    """,
    # `rng.randrange(len(replacements))`: the callee is read before its argument is worked out.
    "a randrange rebound by the length it is given": """
        import random
        from velkardune.search_templates.tansywhorl import point_mutation
        from tests.support import plain_operators

        def mutated(operator):
            rng, asked = random.Random(1), []

            class Rebinding(list):
                def __bool__(self):
                    return True

                def __len__(self):
                    rng.randrange = lambda count: asked.append(count) or 1
                    return super().__len__()

            replacements = Rebinding([{"type": "feature", "node": "a"}, {"type": "feature", "node": "b"}])
            return operator({"type": "feature"}, replacements, rng), asked

        ours = lambda: mutated(point_mutation)
        plain = lambda: mutated(plain_operators.point_mutation)
    """,
    # A child's "type" gives the node other children while the node's data children are counted:
    # the walk below goes on through the children that were counted.
    "children replaced while they are counted": """
        import random
        from velkardune.search_templates import tansywhorl
        from tests.support import plain_operators

        class Last:
            def randrange(self, count):
                return count - 1

        def graph():
            root, others = {"type": "rotation"}, [[{"type": "rotation", "children": [{"type": "feature"}]}, "leaf"]]

            class Regrafting(str):
                __hash__ = str.__hash__

                def __eq__(self, other):
                    if others:
                        root["children"] = others.pop()
                    return str(self) == other

            root["children"] = [{"type": Regrafting("feature")}, {"type": "feature"}]
            return root

        ours = lambda: (
            list(tansywhorl._walk_rotation_data_child_targets(graph())),
            tansywhorl._replace_random_data_child(graph(), "new", Last()),
        )
        plain = lambda: (
            list(plain_operators.targets(graph())),
            plain_operators.replace_random_data_child(graph(), "new", Last()),
        )
    """,
    # A stand-in that says it is `Random.randrange`, as `functools.wraps` makes it say, in place
    # before the first draw.
    "a randrange wrapped before the first draw": """
        import functools
        import random

        draws = []
        standard = random.Random.randrange

        @functools.wraps(standard)
        def counted(self, *arguments):
            draws.append(arguments)
            return standard(self, *arguments)

        random.Random.randrange = counted
        from velkardune.search_templates.tansywhorl import hoist_mutation
        from tests.support import plain_operators

        graph = {"type": "feature", "children": [{"type": "rotation", "node": n} for n in "abc"]}
        hoisted = lambda operator: (operator(graph, random.Random(1)), draws.copy(), draws.clear())
        ours = lambda: hoisted(hoist_mutation)
        plain = lambda: hoisted(plain_operators.hoist_mutation)
    """,
    # The standard function, which a draw has already met, given other code.
    "a randrange whose code is replaced after a draw": """
        import random
        from velkardune.search_templates.tansywhorl import hoist_mutation
        from tests.support import plain_operators

        graph = {"type": "feature", "children": [{"type": "rotation", "node": n} for n in "abc"]}
        hoist_mutation(graph, random.Random(1))

        def last(self, start, stop=None, step=1):
            return start - 1

        random.Random.randrange.__code__ = last.__code__
        ours = lambda: hoist_mutation(graph, random.Random(1))
        plain = lambda: plain_operators.hoist_mutation(graph, random.Random(1))
    """,
    # A profiler sees each call of the standard functions that plain Python makes, after a first
    # draw and copy too.
    "draws and copies under a profiler": """
        import random, sys
        from velkardune.search_templates.tansywhorl import hoist_mutation
        from tests.support import plain_operators

        graph = {"type": "feature", "children": [{"type": "rotation", "node": n} for n in "abc"]}
        hoist_mutation(graph, random.Random(1))

        def profiled(operator):
            calls = []
            sys.setprofile(lambda frame, event, _: calls.append(frame.f_code.co_qualname)
                           if event == "call" else None)
            try:
                operator(graph, random.Random(1))
            finally:
                sys.setprofile(None)
            return sorted(name for name in set(calls) if name in {"Random.randrange", "deepcopy"})

        ours = lambda: profiled(hoist_mutation)
        plain = lambda: profiled(plain_operators.hoist_mutation)
    """,
    # A stand-in for `copy.deepcopy` in place before the operators are imported.
    "a deepcopy replaced before the import": """
        import copy
        import functools

        copies = []
        standard = copy.deepcopy

        @functools.wraps(standard)
        def counted(value, memo=None):
            copies.append(value)
            return standard(value, memo)

        copy.deepcopy = counted
        from velkardune.search_templates.tansywhorl import hoist_mutation
        from tests.support import plain_operators

        graph = {"type": "feature", "children": [{"type": "rotation", "node": "a"}]}
        hoisted = lambda operator: (operator(graph, None), copies.copy(), copies.clear())
        ours = lambda: hoisted(hoist_mutation)
        plain = lambda: hoisted(plain_operators.hoist_mutation)
    """,
    # The standard `deepcopy`, whose copier of dictionaries was replaced.
    "a deepcopy with another copier of dictionaries": """
        import copy
        from velkardune.search_templates.tansywhorl import hoist_mutation
        from tests.support import plain_operators

        graph = {"type": "feature", "children": [{"type": "rotation", "node": "a"}]}
        hoist_mutation(graph)
        standard = copy._deepcopy_dispatch[dict]

        def marked(value, memo, deepcopy=copy.deepcopy):
            return {**standard(value, memo, deepcopy), "copied": True}

        copy._deepcopy_dispatch[dict] = marked
        ours = lambda: hoist_mutation(graph)
        plain = lambda: plain_operators.hoist_mutation(graph, None)
    """,
    # `isinstance(child, dict)` asks a value of another kind its `__class__`, as a mock made with
    # `spec=dict` answers it.
    "a child that says it is a dictionary": """
        from velkardune.search_templates.tansywhorl import crossover
        from tests.support import plain_operators

        class Impostor:
            __class__ = property(lambda self: dict)

            def get(self, key, default=None):
                return {"type": "feature"}.get(key, default)

        parent = {"type": "rotation", "children": [Impostor()]}
        ours = lambda: crossover(parent, {"type": "feature", "node": "b"})
        plain = lambda: plain_operators.crossover(parent, {"type": "feature", "node": "b"}, None)
    """,
    # `import psutil` binds what `__import__` answers, which need not be in `sys.modules`.
    "psutil from a stand-in importer": """
        import builtins
        import types
        from velkardune.search_templates import _fennickdew

        stand_in = types.SimpleNamespace(virtual_memory=lambda: "the stand-in's memory")
        standard = builtins.__import__

        def importing(name, *arguments):
            return stand_in if name == "psutil" else standard(name, *arguments)

        builtins.__import__ = importing

        def plain():
            try:
                import psutil
            except ImportError:
                return None
            try:
                return psutil.virtual_memory()
            except Exception:
                return None

        ours = _fennickdew._psutil_virtual_memory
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
    # A status file that is not all ASCII is decoded by the text file that `open` makes.
    "a memory reading of a status file that is not ASCII, while io's text file is replaced": """
        import ctypes, io

        ctypes.CDLL(None).prctl(15, "é".encode(), 0, 0, 0)  # The process's name, in its status.
        io.TextIOWrapper = lambda *arguments, **keywords: iter(["VmRSS: 7 kB\\n"])

        def ours():
            from velkardune.search_templates import _fennickdew
            return _fennickdew.process_rss_bytes() != 7 * 1024

        def plain():
            import os
            with open(f"/proc/{os.getpid()}/status", "r", encoding="utf-8") as lines:
                for line in lines:
                    if line.startswith("VmRSS:") and len(line.split()) >= 2:
                        return int(line.split()[1]) * 1024 != 7 * 1024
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
        from tests.support import defined_alone, reads_of

        def reads(names, report):
            logger = lambda *arguments, **keywords: None
            return reads_of(names, "log_library_surface_events", logger, lambda: [report() for _ in range(3)])

        def ours():
            from velkardune.functions import hobblestave
            return reads(vars(hobblestave), lambda: hobblestave.contains_retired_function_token([]))

        def plain():
            return reads(*defined_alone("def report():\\n    log_library_surface_events()\\n", "report"))
    """,
    "the parser read from a namespace whose keys are not all texts, at each text it parses": """
        from datetime import datetime, timezone
        from tests.support import defined_alone, reads_of

        def parse(text):
            return datetime.fromisoformat(text).replace(tzinfo=timezone.utc)

        def reads(names, roll):
            bars = ["2024-01-01", "2024-01-02", "2024-01-03"]
            return reads_of(names, "parse_timestamp", parse, lambda: [roll(bars) for _ in range(2)])

        def ours():
            from velkardune.simulator_engine.options import settlement

            def roll(bars):
                settlement.roll_expired_contracts(
                    active_contracts=[], candidate_contracts=[], bar_timestamps=bars,
                    target_tenor_days=30)

            return reads(vars(settlement), roll)

        def plain():
            source = "def roll(bars):\\n    for bar in bars:\\n        parse_timestamp(bar)\\n"
            return reads(*defined_alone(source, "roll"))
    """,
    "a replaced function of the module, called by name from another": """
        from tests.support import defined_alone, reads_of

        def reads(names, n_jobs):
            found = []
            return reads_of(names, "default_n_jobs", lambda: 3, lambda: found.append(n_jobs())), found

        def ours():
            from velkardune.config import dovetack
            return reads(vars(dovetack), lambda: dovetack.default_dovetack().n_jobs)

        def plain():
            return reads(*defined_alone("def n_jobs():\\n    return default_n_jobs()\\n", "n_jobs"))
    """,
    "a replaced event preparation, called by name for each event of a bundle": """
        from tests.capture.facts import capture
        from tests.support import defined_alone, reads_of

        def reads_a_call(names, prepare_all):
            calls = []
            prepare = lambda **keywords: calls.append(keywords)
            return reads_of(names, "prepare_source_event", prepare, prepare_all) / len(calls)

        def ours():
            from velkardune.persistence import wrenfold
            return reads_a_call(vars(wrenfold), lambda: capture("evaluation_bundle"))

        def plain():
            source = "def prepare_all():\\n    for _ in range(21):\\n        prepare_source_event()\\n"
            return reads_a_call(*defined_alone(source, "prepare_all"))
    """,
    # The residuals: what NumPy's `solve` runs is skipped only while all of it is NumPy's own, and
    # NumPy's names are read as Python reads them, at each call.
    "a square solve replaced where NumPy defines it, before the first fit": """
        import numpy as np
        import numpy.linalg.linalg
        from tests.support.residuals import calls_of_a_fit, plain_fit

        calls, original = [], np.linalg.solve
        np.linalg.solve = numpy.linalg.linalg.solve = lambda *arrays: calls.append(1) or original(*arrays)
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        ours = lambda: calls_of_a_fit(_extract_marlpike_impl, calls)
        plain = lambda: calls_of_a_fit(plain_fit, calls)
    """,
    "a helper of the square solve replaced after the first fit": """
        import numpy.linalg.linalg as linalg
        from tests.support.residuals import calls_of_a_fit, plain_fit, tick
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        calls, original = [], linalg.get_linalg_error_extobj

        def calls_after_the_first_fit(fit):
            fit(*tick())
            linalg.get_linalg_error_extobj = lambda callback: calls.append(1) or original(callback)
            try:
                return calls_of_a_fit(fit, calls)
            finally:
                linalg.get_linalg_error_extobj = original

        ours = lambda: calls_after_the_first_fit(_extract_marlpike_impl)
        plain = lambda: calls_after_the_first_fit(plain_fit)
    """,
    "the names of numpy.linalg read as a fit reads them": """
        import numpy as np
        from tests.support.residuals import plain_fit, tick
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        reads, real = [], np.linalg

        class Reads:
            def __getattr__(self, name):
                reads.append(name)
                return getattr(real, name)

        def names_read(fit):
            del reads[:]
            np.linalg = Reads()
            try:
                fit(*tick())
            finally:
                np.linalg = real
            return reads

        ours = lambda: names_read(_extract_marlpike_impl)
        plain = lambda: names_read(plain_fit)
    """,
    "a fit under a profiler, after the first fit": """
        import sys
        from tests.support.residuals import plain_fit, tick
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        def profiled(fit):
            fit(*tick())
            calls = []
            sys.setprofile(lambda frame, event, _: calls.append(frame.f_code.co_qualname)
                           if event == "call" and "linalg" in frame.f_code.co_filename else None)
            try:
                fit(*tick())
            finally:
                sys.setprofile(None)
            return sorted(set(calls))

        ours = lambda: profiled(_extract_marlpike_impl)
        plain = lambda: profiled(plain_fit)
    """,
    "numpy.asarray replaced after the first fit": """
        import numpy as np
        from tests.support.residuals import calls_of_a_fit, plain_fit, tick
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        calls, original = [], np.asarray

        def conversions_after_the_first_fit(fit):
            fit(*tick(factors=1))
            np.asarray = lambda *args, **keywords: calls.append(1) or original(*args, **keywords)
            try:
                return calls_of_a_fit(fit, calls, factors=1)
            finally:
                np.asarray = original

        ours = lambda: conversions_after_the_first_fit(_extract_marlpike_impl)
        plain = lambda: conversions_after_the_first_fit(plain_fit)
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
    #
    # What the standard library offers is read as plain code reads `module.name` after `import
    # module`: at each use, so that a replacement made after a first use is heard.
    #
    "a path test replaced after a first read of the earnings cache": """
        import os, tempfile
        from velkardune.submissions.earnings import SqliteEarningsCache

        path = os.path.join(tempfile.mkdtemp(), "tracking.db")
        SqliteEarningsCache(path).read_contributor_earnings_cache()
        asked = []
        os.path.exists = lambda file: asked.append(file) or False

        def asking(read):
            return read(), asked.copy(), asked.clear()

        ours = lambda: asking(SqliteEarningsCache(path).read_contributor_earnings_cache)
        plain = lambda: asking(lambda: None if not os.path.exists(path) else "a row")
    """,
    "a mode test replaced after a first settings load": """
        import os, stat, tempfile
        from velkardune.config import dovetack

        path = os.path.join(tempfile.mkdtemp(), "settings.yaml")
        with open(path, "w", encoding="utf-8") as file:
            file.write("batch_size: 40\\n")
        dovetack.load_dovetack(path)
        modes = []
        stat.S_ISREG = lambda mode: modes.append(mode) or True

        def asking(load):
            return load(), modes.copy(), modes.clear()

        ours = lambda: asking(lambda: dovetack.load_dovetack(path).batch_size)
        plain = lambda: asking(lambda: stat.S_ISREG(os.stat(path).st_mode) and 40)
    """,
    "a JSON encoder replaced after a first cache text": """
        import collections, json
        from velkardune.submissions import earnings

        payload = collections.OrderedDict(walletAddress="0xab", total=3)
        earnings._cache_payload_json(payload)
        standard = json.dumps
        json.dumps = lambda value, **options: "encoded: " + standard(value, **options)

        ours = lambda: earnings._cache_payload_json(payload)
        plain = lambda: json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=True)
    """,
    # `import certifi` in a function binds what `__import__` answers, which need not be in
    # `sys.modules`.
    "certifi from a stand-in importer": """
        import builtins, ssl, types
        from velkardune.security import transport

        stand_in = types.SimpleNamespace(where=lambda: "/nowhere/the-stand-in's-bundle.pem")
        standard = builtins.__import__
        builtins.__import__ = lambda name, *rest: stand_in if name == "certifi" else standard(name, *rest)

        def plain():
            import certifi
            ssl.create_default_context().load_verify_locations(cafile=certifi.where())

        ours = transport.velkardune_ssl_context
    """,
    # `from module import name` in a function hands `__import__` the function's namespace.
    "the store's functions imported as a function of the module imports them": """
        import builtins
        from velkardune.submissions.earnings import SqliteEarningsCache

        calls, standard = [], builtins.__import__

        def importing(name, names=None, local_names=None, from_list=(), level=0):
            if name == "velkardune.local_server.store":
                calls.append((names["__name__"], local_names, from_list, level))
            return standard(name, names, local_names, from_list, level)

        builtins.__import__ = importing

        def open_default():
            from velkardune.local_server.store import default_db_path
            from velkardune.local_server.store import resolve_sqlite_db_path

        open_default = type(open_default)(open_default.__code__, {
            "__name__": "velkardune.submissions.earnings", "__builtins__": builtins})
        ours = lambda: (SqliteEarningsCache.open_default(), calls.copy(), calls.clear())[1]
        plain = lambda: (open_default(), calls.copy(), calls.clear())[1]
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
