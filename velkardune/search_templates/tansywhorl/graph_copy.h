#pragma once

#include "common/object.h"

namespace velkardune::tansywhorl {

// A copy of a graph. One made in one go holds nothing but exact dictionaries, lists and tuples of
// plain scalars, and nothing but the call that made it holds it: reading it runs no code, and no
// code can change it.
struct GraphCopy {
  Object graph;
  bool made_in_one_go = false;
};

// What the module's `deepcopy` makes of `graph`, but far sooner when the graph is plain data.
GraphCopy copy_of_graph(Handle graph);

inline Object copy_graph(Handle graph) {
  return copy_of_graph(graph).graph;
}

}  // namespace velkardune::tansywhorl
