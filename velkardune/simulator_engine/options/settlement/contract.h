// Option contract records: mappings, or objects that carry their fields as attributes.
#pragma once

#include "common/object.h"

namespace velkardune::settlement {

Object field(Handle contract, Handle name, Handle fallback = Py_None);

// The text form of a field, which is "None" for a missing one.
Object text_field(Handle contract, Key name);

// Of one contract, from its `strike` and its `option_type`.
double intrinsic_value(Handle contract, double spot);

}  // namespace velkardune::settlement
