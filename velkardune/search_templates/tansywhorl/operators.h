// The genetic operators. Seeded searches are replayed, so the number and order of their draws from
// `rng` must never change.
#pragma once

#include "common/object.h"

namespace velkardune::tansywhorl {

// These four change none of their arguments.
Object crossover(Handle parent_a, Handle parent_b, Handle rng, Handle validator);
Object point_mutation(Handle graph, Handle replacements, Handle rng, Handle validator);
Object subtree_mutation(Handle graph, Handle replacements, Handle rng, Handle validator);
Object hoist_mutation(Handle graph, Handle rng, Handle validator);

// Changes `graph` in place and returns it; for the empty path, returns `replacement`.
Object replace_at_path(Handle graph, Handle path, Handle replacement);

// Changes `graph` in place and returns it, or returns None when it has no data child to replace.
Object replace_random_data_child(Handle graph, Handle replacement, Handle rng);

// A validator refuses a graph by raising; what it returns means nothing.
Object validate(Handle graph, Handle validator);

}  // namespace velkardune::tansywhorl
