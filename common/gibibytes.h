// Memory ceilings are set in gibibytes and enforced in bytes.
#pragma once

#include "common/arithmetic.h"
#include "common/convert.h"
#include "common/object.h"

namespace velkardune {

inline constexpr int kBytesPerGib = 1 << 30;

// `max(1, int(float(gibibytes) * bytes_per_gib))`.
inline Object gib_to_bytes(Handle gibibytes, const Value& bytes_per_gib = kBytesPerGib) {
  return at_least(1, integer_form(multiply(float_form(gibibytes), bytes_per_gib)));
}

}  // namespace velkardune
