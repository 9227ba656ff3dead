// Lazy iterators over the rotation nodes of a graph, depth first and parents before children. They
// raise RecursionError below `kMaxDepth` levels, and so on any cycle.
//
// A path is a tuple of positions among "children"; `path` is the one that `graph` itself has.
#pragma once

#include <span>
#include <vector>

#include "common/object.h"
#include "velkardune/search_templates/tansywhorl/graph_copy.h"

namespace velkardune::tansywhorl {

Object walk_nodes(Handle graph);
Object walk_paths(Handle graph, Handle path);
// Yields (path, positions of the data children) for each rotation node that has any.
Object walk_targets(Handle graph, Handle path);

enum class Walker { kNodes, kPaths, kTargets };

// What a walker yielded, in walk order: the list of its items, as an operator draws from it.
class Found {
 public:
  Found() = default;
  Found(Found&&) = default;  // Keeps `nodes_` pointing where it did.
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;

  Py_ssize_t size() const;
  // `items[index]`, for whatever index a random source gave; anything but an integer in range is
  // answered by the list itself, errors included.
  Object item(Handle index) const;

 private:
  friend class Collector;
  friend Found walk_to_list(Walker walker, Handle graph, Handle left_out, const Outline* outline);

  struct Span {
    std::size_t start, end;
  };

  Object materialised(std::size_t index) const;
  Object path_of(std::size_t node) const;
  Object data_positions_of(std::size_t index) const;

  Walker walker_ = Walker::kNodes;
  std::vector<Object> objects_;  // The items themselves: nodes, or what a host's walker gave.
  // Paths are kept as the nodes they lead to, since only one of them is drawn: the nodes that the
  // walk entered, in walk order, and the indices among them of those it yielded.
  std::vector<OutlineNode> own_nodes_;
  std::span<const OutlineNode> nodes_;
  std::vector<std::size_t> chosen_;
  // The positions of each target's data children, unless they come from an outline.
  std::vector<Py_ssize_t> data_;
  std::vector<Span> data_spans_;
};

// What the walker of that kind, under its name in the module, yields for `graph` from the empty
// path, leaving out every item that is `left_out` itself. While the name holds the module's own
// walker, the walk runs to its end in one go, with the same reads in the same order, or not at all
// when the copier's complete outline of the graph says what it would find.
Found walk_to_list(Walker walker, Handle graph, Handle left_out = {},
                   const Outline* outline = nullptr);

}  // namespace velkardune::tansywhorl
