#pragma once

#include <cstdint>
#include <vector>

#include "common/object.h"
#include "velkardune/search_templates/tansywhorl/nodes.h"

namespace velkardune::tansywhorl {

inline constexpr std::size_t kNoParent = SIZE_MAX;
// Room for this many nodes, or items found, is made at once: most graphs have fewer.
inline constexpr std::size_t kUsualNodes = 64;

// A dictionary that a walk of the copy would enter: the root, or one of a node's children.
struct OutlineNode {
  std::size_t parent;   // Its index in the outline, or `kNoParent` for the root.
  Py_ssize_t position;  // Among its parent's children.
  Kind kind = Kind::kOther;
  Py_ssize_t data_children = 0;
};

// The nodes of a copy made in one go, in walk order, which is the order the copier meets them in.
// It is complete when a walk of the copy would read nothing else: every node's children, if it has
// any, are a list or a tuple, and no node or children appear twice.
struct Outline {
  std::vector<OutlineNode> nodes;
  bool complete = true;
};

// A copy of a graph. One made in one go holds nothing but exact dictionaries, lists and tuples of
// plain scalars, and nothing but the call that made it holds it: reading it runs no code, and no
// code can change it. Only such a copy has an outline.
struct GraphCopy {
  Object graph;
  bool made_in_one_go = false;
  Outline outline;
};

// What the module's `deepcopy` makes of `graph`, but far sooner when the graph is plain data. The
// outline is made only when asked for, for a copy that will be walked.
GraphCopy copy_of_graph(Handle graph, bool outlined = true);

inline Object copy_graph(Handle graph) {
  return copy_of_graph(graph, false).graph;
}

}  // namespace velkardune::tansywhorl
