#pragma once

#include "common/object.h"

namespace velkardune::tansywhorl {

// What the module's `deepcopy` makes of `graph`, but far sooner when the graph is plain data.
Object copy_graph(Handle graph);

}  // namespace velkardune::tansywhorl
