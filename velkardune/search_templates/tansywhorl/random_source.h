// Draws from the caller's random source.
#pragma once

#include "common/object.h"

namespace velkardune::tansywhorl {

// `rng.randrange(count)`, for a count of at least 1.
Object randrange(Handle rng, Py_ssize_t count);

}  // namespace velkardune::tansywhorl
