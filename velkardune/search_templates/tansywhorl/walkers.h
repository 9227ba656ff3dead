// Lazy iterators over the rotation nodes of a graph, depth first and parents before children. They
// raise RecursionError below `kMaxDepth` levels, and so on any cycle.
//
// A path is a tuple of positions among "children"; `path` is the one that `graph` itself has.
#pragma once

#include "common/object.h"

namespace velkardune::tansywhorl {

Object walk_nodes(Handle graph);
Object walk_paths(Handle graph, Handle path);
// Yields (path, positions of the data children) for each rotation node that has any.
Object walk_targets(Handle graph, Handle path);

enum class Walker { kNodes, kPaths, kTargets };

// A list of what the walker of that kind, under its name in the module, yields for `graph` from the
// empty path, leaving out every item that is `left_out` itself. While the name holds the module's
// own walker, the list is made without a generator, with the same reads in the same order.
Object walk_to_list(Walker walker, Handle graph, Handle left_out = {});

}  // namespace velkardune::tansywhorl
