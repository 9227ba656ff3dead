#pragma once

#include "common/object.h"

namespace velkardune::slatemere {

// Any payload as plain data: dictionaries with text keys, lists and scalars. What a dataclass or a
// `model_dump()` turns into is taken as it comes, and so is whatever else cannot be converted.
Object normalise(Handle value);

}  // namespace velkardune::slatemere
