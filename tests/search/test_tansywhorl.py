import copy
import gc
import json
import pickle
import random
import weakref
from collections import OrderedDict
from functools import partial

import pytest
from hypothesis import given
from hypothesis import strategies as st

from tests.support import (
    assert_keeps_no_memory,
    nested,
    plain_operators,
    raises_exactly,
    raising,
    unlimited_recursion,
)
from velkardune.search_templates import tansywhorl
from velkardune.search_templates.tansywhorl import (
    _walk_rotation_data_child_targets,
    _walk_rotation_nodes,
    _walk_rotation_paths,
    crossover,
    hoist_mutation,
    point_mutation,
    subtree_mutation,
)


def feature(name="close"):
    return {"type": "feature", "node": name}


def rotation(*children, **fields):
    return {"type": "rotation", "node": "mean", "children": children, **fields}


def copied(graph):
    return point_mutation(graph, None)


class RecordingRandom:
    def __init__(self, seed):
        self._source, self.draws = random.Random(seed), []

    def randrange(self, count, /):
        self.draws.append(count)
        return self._source.randrange(count)


def nodes_over(children):
    sequences = st.lists(children, max_size=4)
    fields = st.fixed_dictionaries(
        {
            "type": st.sampled_from(["rotation", "rotation", "feature", "group"]),
            "node": st.sampled_from(["mean", "rank", ""]),
            "children": sequences | sequences.map(tuple),
        }
    )
    return fields | fields.map(OrderedDict)


LEAVES = st.builds(feature, st.text("abc", max_size=2)) | st.builds(dict) | st.just("leaf")
VALUES = st.recursive(LEAVES | st.builds(lambda: [rotation()]), nodes_over, max_leaves=12)
GRAPHS = nodes_over(VALUES)
ARGUMENTS = {
    "crossover": st.tuples(GRAPHS, GRAPHS),
    "point_mutation": st.tuples(GRAPHS | VALUES, st.lists(GRAPHS | VALUES, max_size=3)),
    "subtree_mutation": st.tuples(GRAPHS | VALUES, st.lists(VALUES, max_size=3)),
    "hoist_mutation": st.tuples(GRAPHS | VALUES),
}


def mutable_parts(value):
    own = {id(value)} if isinstance(value, dict | list) else set()
    parts = value.values() if isinstance(value, dict) else () if isinstance(value, str) else value
    return own.union(*map(mutable_parts, parts))


def drawn(rng):
    return rng.draws if isinstance(rng, RecordingRandom) else rng.getstate()


@pytest.mark.parametrize("name", ARGUMENTS)
@given(
    data=st.data(),
    seed=st.none() | st.integers(0, 99),
    source=st.sampled_from([RecordingRandom, random.Random]),
)
def test_an_operator_draws_and_builds_what_plain_python_does(name, data, seed, source):
    arguments = data.draw(ARGUMENTS[name])
    before, validated = repr(arguments), []
    ours, plain = (None if seed is None else source(seed) for _ in range(2))

    result = getattr(tansywhorl, name)(*arguments, rng=ours, validator=validated.append)

    assert repr(result) == repr(getattr(plain_operators, name)(*arguments, plain))
    assert seed is None or drawn(ours) == drawn(plain)
    assert len(validated) == 1 and validated[0] is result
    assert repr(arguments) == before
    assert not mutable_parts(result) & mutable_parts(arguments)


def test_a_worked_example():
    inner = rotation(feature("a"), feature("b"))
    graph = rotation(feature("c"), "leaf", inner)
    assert list(map(id, _walk_rotation_nodes(graph))) == [id(graph), id(inner)]
    assert list(_walk_rotation_paths(graph, (7,))) == [(7,), (7, 2)]
    assert list(_walk_rotation_data_child_targets(graph)) == [((), (0, 2)), ((2,), (0, 1))]

    rng = RecordingRandom(0)  # Its first two draws of two are both 1.
    changed = rotation(children=[feature("a"), feature("x")])
    assert crossover(graph, feature("x"), rng) == rotation(feature("c"), "leaf", changed)
    assert rng.draws == [2, 2]


class Scripted:
    """A random source that answers as it is told, and records what it was asked."""

    def __init__(self, *answers):
        self.answers, self.draws = list(answers), []

    def randrange(self, count, /):
        self.draws.append(count)
        return self.answers.pop(0)


def listed(*children):
    """A rotation node whose children an operator has changed, and so made a list."""
    return rotation(children=list(children))


A, B, C, D = map(feature, "abcd")
X, Y = rotation(feature("x")), feature("y")
# Rotations R and Q; the targets are ((), (0, 2)) and ((2,), (0, 1, 2)).
EXAMPLE = rotation(C, "leaf", rotation(A, B, D))
UNDER_A_GROUP = {"type": "group", "children": [rotation(), X]}


@pytest.mark.parametrize(
    "name, arguments, answers, draws, expected",
    [
        ("crossover", (EXAMPLE, Y), (1, 1), [2, 3], rotation(C, "leaf", listed(A, Y, D))),
        ("crossover", (Y, Y), (), [], Y),
        ("point_mutation", (EXAMPLE, [Y, X, Y]), (1, 1), [3, 2], listed(C, "leaf", X)),
        ("point_mutation", (EXAMPLE, [Y, X, Y]), (1, 0), [3, 2], X),
        ("point_mutation", (EXAMPLE, [Y, X, Y]), (0,), [3], Y),
        ("point_mutation", (EXAMPLE, []), (), [], EXAMPLE),
        ("subtree_mutation", (EXAMPLE, [Y, X, Y]), (1, 0, 1), [3, 2, 2], listed(C, "leaf", X)),
        (
            "subtree_mutation",
            (EXAMPLE, [Y, X, Y]),
            (1, 1, 2),
            [3, 2, 3],
            rotation(C, "leaf", listed(A, B, X)),
        ),
        ("subtree_mutation", (UNDER_A_GROUP, [Y]), (0,), [1], Y),
        ("subtree_mutation", (EXAMPLE, ()), (), [], EXAMPLE),
        ("hoist_mutation", (EXAMPLE,), (0,), [1], EXAMPLE["children"][2]),
        ("hoist_mutation", (UNDER_A_GROUP,), (1,), [2], X),
        ("hoist_mutation", (X,), (), [], X),
    ],
)
def test_each_operator_takes_the_stated_draws(name, arguments, answers, draws, expected):
    operator, rng = getattr(tansywhorl, name), Scripted(*answers)
    assert repr(operator(*arguments, rng)) == repr(expected)
    assert rng.draws == draws and not rng.answers
    assert repr(operator(*arguments, random.Random(3))) == repr(
        operator(*arguments, random.Random(3))
    )


def result_or_error(action):
    try:
        return repr(action())
    except Exception as error:
        return f"{type(error).__name__}: {error}"


class Kind(str):
    """A text subclass, which compares as text."""


class Children(list):
    """A list subclass, which a walk iterates as any other iterable."""


SHARED = rotation(A, B)
UNUSUAL_GRAPHS = {
    "keys-out-of-order": {"children": [A, rotation(B, C)], "node": "mean", "type": "rotation"},
    # Read back, the keys and kinds are equal texts but not the ones the interpreter keeps.
    "texts-read-back": json.loads(json.dumps(rotation(A, "leaf", rotation(B, rotation(C))))),
    "a-shared-subtree": rotation(SHARED, C, SHARED),
    "shared-children": rotation(rotation(children=SHARED["children"]), SHARED),
    "children-of-a-list-subclass": rotation(children=Children([A, rotation(B, "leaf", C)])),
    "a-kind-of-a-text-subclass": rotation(A, {"type": Kind("rotation"), "children": (B, C)}),
    "dictionary-subclass-nodes": OrderedDict(rotation(A, OrderedDict(rotation(B, C)))),
    "children-of-text-and-of-a-dictionary": rotation(
        A, rotation(children="ab"), {"children": {1: A}}
    ),
    "children-that-cannot-be-iterated": rotation(A, rotation(B, children=None)),
}
UNUSUAL_ARGUMENTS = {
    "crossover": lambda graph: (graph, D),
    "point_mutation": lambda graph: (graph, [X]),
    "subtree_mutation": lambda graph: (graph, [D, X]),
    "hoist_mutation": lambda graph: (graph,),
}


@pytest.mark.parametrize("name", UNUSUAL_ARGUMENTS)
@pytest.mark.parametrize("graph", UNUSUAL_GRAPHS.values(), ids=UNUSUAL_GRAPHS)
def test_every_draw_on_an_unusual_graph_builds_what_plain_python_does(name, graph):
    arguments = UNUSUAL_ARGUMENTS[name](graph)
    for seed in [None, *range(8)]:
        ours, plain = (None if seed is None else RecordingRandom(seed) for _ in range(2))
        result = result_or_error(lambda: getattr(tansywhorl, name)(*arguments, ours))
        assert result == result_or_error(lambda: getattr(plain_operators, name)(*arguments, plain))
        assert seed is None or ours.draws == plain.draws


class Answering:
    """A random source that gives the same answer, of whatever kind, to every draw."""

    def __init__(self, answer):
        self.answer, self.draws = answer, []

    def randrange(self, count, /):
        self.draws.append(count)
        return self.answer


@pytest.mark.parametrize("answer", [-1, -3, True, 7, 2**70, 1.0, "0", slice(None)], ids=repr)
@pytest.mark.parametrize("name", ["crossover", "point_mutation", "hoist_mutation"])
def test_a_drawn_index_is_read_as_a_list_reads_it(name, answer):
    arguments = UNUSUAL_ARGUMENTS[name](EXAMPLE)
    ours, plain = Answering(answer), Answering(answer)
    assert result_or_error(lambda: getattr(tansywhorl, name)(*arguments, ours)) == result_or_error(
        lambda: getattr(plain_operators, name)(*arguments, plain)
    )
    assert ours.draws == plain.draws


class Marked:
    def __deepcopy__(self, memo):
        return "copied"


@pytest.mark.parametrize(
    "extra", [1.5, {(1, 2): [3]}, {1, 2}, OrderedDict(a=[1]), [Marked()], {Marked(): 1}], ids=type
)
def test_a_copy_keeps_what_deepcopy_keeps(extra):
    shared, constant, loop = [1], (1, ("a", None)), ([],)
    loop[0].append(loop)
    graph = {"a": shared, "b": (shared, extra), "constant": constant, "loop": loop, "c": extra}
    graph["self"] = graph

    result = copied(graph)

    # A pickle records the kinds, the order and what is shared.
    assert pickle.dumps(result) == pickle.dumps(copy.deepcopy(graph))
    assert result["a"] is result["b"][0] is not shared
    assert result["constant"] is constant


@given(st.lists(st.sampled_from([dict, list, tuple]), min_size=1, max_size=8), st.randoms())
def test_any_tangle_of_containers_is_copied_as_deepcopy_would(kinds, rng):
    parts = [[]]
    for kind in kinds:
        parts.append(tuple(rng.choices(parts, k=2)) if kind is tuple else kind())
    for part in parts:
        for key in range(rng.randrange(3) if type(part) is not tuple else 0):
            other = rng.choice(parts)
            part.append(other) if type(part) is list else part.update({key: other})
    graph = parts[-1]
    parts = part = other = None  # Only the graph's own references may show what is shared.

    result = copied(graph)

    assert pickle.dumps(result) == pickle.dumps(copy.deepcopy(graph))
    assert result is not graph and gc.isenabled()


def test_a_replaced_deepcopy_is_used(monkeypatch):
    monkeypatch.setattr(tansywhorl, "deepcopy", lambda graph: ["copy of", graph])
    assert hoist_mutation(feature()) == ["copy of", feature()]


@pytest.mark.parametrize(
    "name, replacement, operator, expected",
    [
        ("_walk_rotation_nodes", lambda graph: iter([X]), hoist_mutation, X),
        ("_walk_rotation_paths", lambda graph: iter([(2,)]), point_mutation, listed(C, "leaf", X)),
        ("_validate", lambda graph, validator: "validated", hoist_mutation, "validated"),
        ("_replace_at_path", lambda graph, path, branch: path, point_mutation, ()),
        ("_replace_random_data_child", lambda *_, rng: "grafted", subtree_mutation, "grafted"),
    ],
)
def test_an_operator_calls_a_step_that_a_host_has_replaced(
    monkeypatch, name, replacement, operator, expected
):
    monkeypatch.setattr(tansywhorl, name, replacement)
    arguments = (EXAMPLE,) if operator is hoist_mutation else (EXAMPLE, [X])
    assert operator(*arguments) == expected


class OwnRandrange(random.Random):
    def randrange(self, count, /):
        self.asked = count
        return 0


def patched_randrange(self, count, /):
    self.asked = count
    return 0


@pytest.mark.parametrize("where", ["subclass", "instance", "class"])
def test_a_random_source_whose_randrange_is_not_the_standard_one_is_asked_through_it(
    monkeypatch, where
):
    rng = OwnRandrange(0) if where == "subclass" else random.Random(0)
    if where == "instance":
        rng.randrange = partial(patched_randrange, rng)
    if where == "class":
        monkeypatch.setattr(random.Random, "randrange", patched_randrange)
    assert hoist_mutation(EXAMPLE, rng) == EXAMPLE["children"][2]
    assert rng.asked == 1


def test_a_walker_reads_no_further_than_it_is_asked_to():
    graph = rotation(children=None)
    walker = _walk_rotation_paths(graph)
    assert next(walker) == ()
    graph["children"] = [rotation(children=7), rotation()]
    assert next(walker) == (0,)
    with raises_exactly(TypeError, "'int' object is not iterable"):
        next(walker)
    assert list(walker) == []


def test_a_node_cannot_derail_the_walker_that_reads_it():
    def node_that(action):
        return type("Node", (dict,), {"get": lambda *_: action()})()

    walker = _walk_rotation_nodes({"children": [node_that(lambda: next(walker))]})
    with raises_exactly(ValueError, "generator already executing"):
        next(walker)
    with raises_exactly(RuntimeError, "generator raised StopIteration"):
        hoist_mutation(rotation(node_that(raising(StopIteration()))))


def test_a_suspended_walker_in_a_cycle_is_collected():
    graph = OrderedDict(rotation(rotation()))
    graph["walker"] = _walk_rotation_nodes(graph)
    next(graph["walker"]), next(graph["walker"])
    graph["children"][0]["parent"] = graph
    alive = weakref.ref(graph)
    del graph
    gc.collect()
    assert alive() is None


def test_deep_graphs_work_and_endless_ones_fail():
    deep = nested(400, rotation, feature())
    assert len(list(_walk_rotation_paths(crossover(deep, deep)))) == 401

    cyclic = rotation(children=[])
    cyclic["children"] += [cyclic, cyclic]
    too_deep = nested(50_000, rotation)
    walkers = nested(50_000, lambda inner: _walk_rotation_nodes({"children": inner}), ())
    for action in (
        lambda: crossover(cyclic, feature()),
        lambda: point_mutation(cyclic, [X]),
        lambda: subtree_mutation(cyclic, [X]),
        lambda: hoist_mutation(cyclic),
        lambda: copied(too_deep),
        lambda: copied([set(), too_deep]),
        lambda: next(walkers),
    ):
        with unlimited_recursion(), pytest.raises(RecursionError):
            action()


@pytest.mark.parametrize("parents", [([], feature()), (rotation(feature()), None)])
def test_crossover_needs_two_dictionaries(parents):
    with raises_exactly(ValueError, "crossover parents must be graph dictionaries"):
        crossover(*parents, object(), raising(AssertionError()))


def test_only_an_error_of_the_validator_refuses_a_graph():
    assert hoist_mutation(feature(), validator=lambda graph: False) == feature()
    with raises_exactly(LookupError, "refused"):
        hoist_mutation(feature(), validator=raising(LookupError("refused")))


def test_the_operators_keep_no_memory():
    def graph():
        return rotation(feature(), rotation(feature(), params=[1000.5]))

    rng = random.Random(0)
    assert_keeps_no_memory(lambda: crossover(graph(), graph(), rng, id))
    assert_keeps_no_memory(lambda: point_mutation(graph(), [graph()], rng))
    assert_keeps_no_memory(lambda: subtree_mutation(graph(), [[graph(), {1}]], rng))
    assert_keeps_no_memory(lambda: next(_walk_rotation_data_child_targets(graph())))
    assert_keeps_no_memory(lambda: hoist_mutation(rotation(rotation(children=1))), raises=TypeError)
