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


def targets(graph):
    for path, node in rotations(graph):
        children = enumerate(node.get("children", ()))
        if data := tuple(at for at, child in children if kind(child) in ("feature", "rotation")):
            yield path, data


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


def graft(base, branch, rng):
    if not (candidates := list(targets(base))):
        return branch
    path, positions = draw(candidates, rng)
    return replace(base, path + (draw(positions, rng),), branch)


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
