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
