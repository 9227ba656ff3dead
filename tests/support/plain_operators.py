"""The genetic operators in plain Python: the tests' oracle and the benchmark's baseline."""

from copy import deepcopy


def kind(value):
    return value.get("type") if isinstance(value, dict) else None


def rotation_nodes(node):
    if isinstance(node, dict):
        if node.get("type") == "rotation":
            yield node
        for child in node.get("children", ()):
            yield from rotation_nodes(child)


def rotations(node, path=()):
    if isinstance(node, dict):
        if node.get("type") == "rotation":
            yield path, node
        for position, child in enumerate(node.get("children", ())):
            yield from rotations(child, path + (position,))


def data_positions(children):
    return tuple(at for at, child in enumerate(children) if kind(child) in ("feature", "rotation"))


def targets(node, path=()):
    """The rotation nodes that have data children: their positions, and the walk below, come from
    one read of the node's children."""
    if isinstance(node, dict):
        rotation = node.get("type") == "rotation"
        children = node.get("children", ())
        if rotation and (data := data_positions(children)):
            yield path, data
        for position, child in enumerate(children):
            yield from targets(child, path + (position,))


def draw(candidates, rng):
    return candidates[rng.randrange(len(candidates)) if rng else 0]


def replace(graph, path, branch):
    if not path:
        return branch
    parent = graph
    for position in path[:-1]:
        parent = parent["children"][position]
    parent["children"] = list(parent["children"])
    parent["children"][path[-1]] = branch
    return graph


def replace_random_data_child(graph, branch, rng):
    if not (candidates := list(targets(graph))):
        return None
    path, positions = draw(candidates, rng)
    return replace(graph, path + (draw(positions, rng),), branch)


def graft(base, branch, rng):
    grafted = replace_random_data_child(base, branch, rng)
    return branch if grafted is None else grafted


def crossover(parent_a, parent_b, rng):
    return graft(deepcopy(parent_a), deepcopy(parent_b), rng)


def point_mutation(graph, replacements, rng):
    base = deepcopy(graph)
    if not replacements:
        return base
    branch = deepcopy(draw(replacements, rng))
    paths = [path for path, _ in rotations(base)]
    if paths and kind(branch) == "rotation" and branch.get("node"):
        return replace(base, draw(paths, rng), branch)
    return branch


def subtree_mutation(graph, replacements, rng):
    base = deepcopy(graph)
    if not replacements:
        return base
    branch = deepcopy(draw(replacements, rng))
    return graft(base, branch, rng) if kind(base) == "rotation" else branch


def hoist_mutation(graph, rng):
    candidates = [node for node in rotation_nodes(graph) if node is not graph]
    return deepcopy(draw(candidates, rng) if candidates else graph)
