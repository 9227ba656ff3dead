// The steps that the lazy walkers and the walk in one go share. They run for every node, so they
// are inline.
#pragma once

#include <functional>
#include <vector>

#include "common/common.h"
#include "velkardune/search_templates/tansywhorl/nodes.h"

namespace velkardune::tansywhorl {

inline constexpr std::size_t kUsualDepth = 16;

[[noreturn]] inline void raise_too_deep() {
  raise(PyExc_RecursionError, "maximum recursion depth exceeded while walking a graph");
}

// The children of a node `depth` levels down, or a null object when it has none to walk. A walk
// reads them once: the positions of a target's data children and the walk below it come from the
// same read, which code run in between cannot change.
inline Object children_to_walk(Handle node, std::size_t depth) {
  if (!is_node(node)) return {};
  Object children = walked_children(node);
  if (children && depth >= kMaxDepth) raise_too_deep();
  return children;
}

// Appends the positions of the data children among the children of a rotation node, as
// `children_to_walk` gave them.
inline void add_data_positions(Handle children, std::vector<Py_ssize_t>& positions) {
  if (!children) return;
  Py_ssize_t position = 0;
  for (const Object& child : elements_of(children)) {
    if (is_data_child(child)) positions.push_back(position);
    ++position;
  }
}

// What a walk raises is its caller's, but for a StopIteration: left as it is, it would read as
// the end of the graph.
[[noreturn]] inline void raise_as_a_generator(const Error& error) {
  const Except handling(error, PyExc_StopIteration);
  raise_from(error.exception(), PyExc_RuntimeError, "generator raised StopIteration");
}

// Hot enough to fill the tuple in place, with no list in between.
template <class Range, class Projection = std::identity>
Object tuple_of_positions(const Range& range, Projection position_of = {}) {
  Object tuple = checked(PyTuple_New(std::ssize(range)));
  PyObject** slot = PySequence_Fast_ITEMS(tuple.ptr());
  for (const auto& each : range) {
    *slot++ = to_object(std::invoke(position_of, each)).release().ptr();
  }
  return tuple;
}

}  // namespace velkardune::tansywhorl
