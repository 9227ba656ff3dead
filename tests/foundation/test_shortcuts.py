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
