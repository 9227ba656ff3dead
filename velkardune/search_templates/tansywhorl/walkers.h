// Lazy iterators over the rotation nodes of a graph, depth first and parents before children. They
// raise RecursionError below `kMaxDepth` levels, and so on any cycle.
//
// A path is a tuple of positions among "children"; `path` is the one that `graph` itself has.
#pragma once

#include <vector>

#include "common/object.h"

namespace velkardune::tansywhorl {

Object walk_nodes(Handle graph);
Object walk_paths(Handle graph, Handle path);
// Yields (path, positions of the data children) for each rotation node that has any.
Object walk_targets(Handle graph, Handle path);

enum class Walker { kNodes, kPaths, kTargets };

// What a walker yielded, in walk order: the list of its items, as an operator draws from it.
class Found {
 public:
  // Where one path's positions lie.
  struct Span {
    std::size_t start, path_end, end;
  };

  Py_ssize_t size() const;
  // `items[index]`, for whatever index a random source gave; anything but an integer in range is
  // answered by the list itself, errors included.
  Object item(Handle index) const;

 private:
  friend Found walk_to_list(Walker walker, Handle graph, Handle left_out, bool made_in_one_go);

  Object materialised(std::size_t index) const;

  Walker walker_ = Walker::kNodes;
  Object list_;  // The items themselves, or null for paths that our own walk found.
  // Such paths are kept as their positions, one after another, since only one of them is drawn: a
  // target's path, then the positions of its data children.
  std::vector<Py_ssize_t> positions_;
  std::vector<Span> spans_;
};

// What the walker of that kind, under its name in the module, yields for `graph` from the empty
// path, leaving out every item that is `left_out` itself. While the name holds the module's own
// walker, the walk runs to its end in one go, with the same reads in the same order; of a copy
// made in one go (see `GraphCopy`), which no read can change, each entry is read only once.
Found walk_to_list(Walker walker, Handle graph, Handle left_out = {}, bool made_in_one_go = false);

}  // namespace velkardune::tansywhorl
