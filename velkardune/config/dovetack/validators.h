// From a raw value of the settings file to a typed one in its range, or to a `DovetackError`.
// `key` is how the message names the value.
#pragma once

#include "common/error.h"
#include "common/imports.h"
#include "common/object.h"

namespace velkardune::dovetack {

inline constexpr Key kError = "DovetackError"_k;

// `raise DovetackError(message())`, from `cause` when one is given. As in a Python call, the class
// is looked up before the message is made: making it can run code that rebinds the name.
template <class Message>
[[noreturn]] void raise_error(const Message& message, Handle cause = {}) {
  const Object kind = global(kError);
  if (cause) raise_from(cause, kind, message());
  raise(kind, message());
}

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
