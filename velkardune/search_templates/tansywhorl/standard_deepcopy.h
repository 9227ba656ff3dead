#pragma once

#include "common/object.h"

namespace velkardune::tansywhorl {

// Whether `deepcopy` is the `copy` module's own, and everything that it calls for exact
// dictionaries, lists, tuples and plain scalars is as that module and the built-ins made it: its
// copiers for those kinds, `_keep_alive`, `id`, `type`, `zip`, `tuple` and `KeyError`. Only then
// does a copy of plain data made without it skip nothing that could run code or answer otherwise.
bool is_standard_deepcopy(Handle deepcopy);

}  // namespace velkardune::tansywhorl
