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

}  // namespace velkardune::tansywhorl
