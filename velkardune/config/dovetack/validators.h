// From a raw value of the settings file to a typed one in its range, or to a `DovetackError`.
// `key` is how the message names the value.
#pragma once

#include "common/object.h"

namespace velkardune::dovetack {

inline constexpr Key kError = "DovetackError"_k;

Object finite_float(Handle value, Handle key);
Object positive_float(Handle value, Handle key);
Object bounded_fraction(Handle value, Handle key);
Object positive_int(Handle value, Handle key);

Object validate_algorithm(Handle value);
Object validate_borrowlume(Handle value);
Object operator_rates(Handle value);

bool is_readable_custom_algorithm_path(Handle value);

// The set of the texts of the keys that are not allowed.
Object unknown_keys(Handle payload, Handle allowed);
// Raises when there are any; `table` is what the message calls the payload.
void refuse_unknown_keys(Handle payload, Handle allowed, std::string_view table);

}  // namespace velkardune::dovetack
