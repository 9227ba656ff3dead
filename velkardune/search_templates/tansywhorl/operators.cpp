/*
 * Builds a new graph by copying one, picking a place in the copy and putting another subtree
 * there, then validating the result. A place is a path of child positions that a walk finds and
 * `replace_at_path` follows. With no place to use, the incoming subtree alone is the result.
 * Mutations draw the replacement before its place. Hoisting instead picks from the caller's graph
 * and copies only what it picked.
 */
#include "velkardune/search_templates/tansywhorl/operators.h"

#include "common/common.h"
#include "velkardune/search_templates/tansywhorl/graph_copy.h"
#include "velkardune/search_templates/tansywhorl/nodes.h"
#include "velkardune/search_templates/tansywhorl/random_source.h"
#include "velkardune/search_templates/tansywhorl/walkers.h"

namespace velkardune::tansywhorl {
namespace {

Object validated(Handle graph, Handle validator) {
  return by_name<validate>({graph, validator});
}

// One of the candidates; without a random source, the first.
Object draw(Handle candidates, Handle rng) {
  if (rng.is_none()) return item(candidates, 0);
  const Randrange randrange(rng);
  return item(candidates, randrange(length(candidates)));
}

// Takes the count from the walk, so that for an index within bounds only the drawn item is built.
Object draw(const Found& candidates, Handle rng) {
  if (rng.is_none()) return candidates.item(to_object(0));
  return candidates.item(Randrange(rng)(candidates.size()));
}

// The result points into `copy`, which must outlive it; null makes the walk read the graph itself.
const Outline* outline_of(const GraphCopy& copy) {
  return copy.made_in_one_go ? &copy.outline : nullptr;
}

// `replace_random_data_child`, for a graph that may be a copy with an outline.
Object replace_random_data_child_of(Handle graph, Handle replacement, Handle rng,
                                    const Outline* outline) {
  const Found targets = walk_to_list(Walker::kTargets, graph, {}, outline);
  if (targets.size() == 0) return none();
  // The first draw picks a rotation, the second one of its data children, so children are not
  // equally likely: if one rotation has one and another has three, the lone child has a chance of
  // 1/2 and the others 1/6 each. Path (0, 2) and position 3 give (0, 2, 3).
  const auto [target_path, positions] = unpack_pair(draw(targets, rng));
  const Object child_path = to_list(target_path);
  append(child_path, draw(positions, rng));
  return by_name<replace_at_path>({graph, to_tuple(child_path), replacement});
}

// `base` with `branch` in place of one of its data children or, when it has none, `branch` alone.
Object graft(const GraphCopy& base, Handle branch, Handle rng) {
  // The random source goes by keyword, as the module's Python did.
  const Object replacement = replacement_of<replace_random_data_child>();
  // Only the module's own function can use the outline; a rebound one gets just the graph.
  Object grafted = replacement
                       ? callee(replacement)({base.graph, branch, {"rng"_k, rng}})
                       : replace_random_data_child_of(base.graph, branch, rng, outline_of(base));
  return grafted.is_none() ? borrow(branch) : grafted;
}

Object swap_rotation(const GraphCopy& copy, Handle replacement, Handle rng) {
  const Handle base = copy.graph;
  if (!is_node(base) || !is_node(replacement)) return borrow(replacement);
  const Found paths = walk_to_list(Walker::kPaths, base, {}, outline_of(copy));
  // Tested after the walk, so an error met in walking is raised even when the replacement is
  // unfit.
  if (paths.size() == 0 || !is_rotation(replacement) || !truth(get(replacement, "node"_k))) {
    return borrow(replacement);
  }
  // The root may be drawn too: its path is empty, for which the replacement itself comes back.
  return by_name<replace_at_path>({base, draw(paths, rng), replacement});
}

// A root that is no rotation gives way whole, even with rotations below it.
Object swap_data_child(const GraphCopy& base, Handle replacement, Handle rng) {
  return is_rotation(base.graph) ? graft(base, replacement, rng) : borrow(replacement);
}

// A copy of `graph`, into which `Swap` puts a copy of one of the replacements if there are any.
template <auto Swap>
Object mutated(Handle graph, Handle replacements, Handle rng) {
  GraphCopy base = copy_of_graph(graph);
  if (!truth(replacements)) return std::move(base.graph);
  return Swap(base, copy_graph(draw(replacements, rng)), rng);
}

// One of the rotation nodes below the root or, when there is none, the root.
Object subtree_to_hoist(Handle graph, Handle rng) {
  // The second `graph` is the node to leave out, compared by identity.
  const Found candidates = walk_to_list(Walker::kNodes, graph, graph);
  return candidates.size() == 0 ? borrow(graph) : draw(candidates, rng);
}

}  // namespace

Object crossover(Handle parent_a, Handle parent_b, Handle rng, Handle validator) {
  const GraphCopy left = copy_of_graph(parent_a);
  const Object right = copy_graph(parent_b);
  if (!is_node(left.graph) || !is_node(right)) {
    raise(PyExc_ValueError, "crossover parents must be graph dictionaries");
  }
  return validated(graft(left, right, rng), validator);
}

Object point_mutation(Handle graph, Handle replacements, Handle rng, Handle validator) {
  return validated(mutated<swap_rotation>(graph, replacements, rng), validator);
}

Object subtree_mutation(Handle graph, Handle replacements, Handle rng, Handle validator) {
  return validated(mutated<swap_data_child>(graph, replacements, rng), validator);
}

Object hoist_mutation(Handle graph, Handle rng, Handle validator) {
  return validated(copy_graph(subtree_to_hoist(graph, rng)), validator);
}

Object replace_at_path(Handle graph, Handle path, Handle replacement) {
  if (!truth(path)) return borrow(replacement);
  const Py_ssize_t last = length(path) - 1;
  Object parent = borrow(graph);
  // For path (1, 0, 2), follows 1 and 0 to the parent, whose child 2 is then replaced.
  for (Py_ssize_t step = 0; step < last; ++step) {
    const Object children = item(parent, kChildren);
    parent = item(children, item(path, step));
  }
  const Object children = to_list(children_of(parent));
  set_item(children, item(path, last), replacement);
  // Comes last, so that a position out of range raises before the parent is changed.
  set_item(parent, kChildren, children);
  return borrow(graph);
}

Object replace_random_data_child(Handle graph, Handle replacement, Handle rng) {
  return replace_random_data_child_of(graph, replacement, rng, nullptr);
}

Object validate(Handle graph, Handle validator) {
  if (!validator.is_none()) callee(validator)({graph});
  return borrow(graph);
}

}  // namespace velkardune::tansywhorl
