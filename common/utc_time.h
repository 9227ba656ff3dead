// Moments in UTC and their ISO-8601 texts, which end in "Z".
#pragma once

#include <cstdint>
#include <optional>

#include "common/object.h"

namespace velkardune {

// `datetime.timezone.utc`.
Handle utc_zone();

// `datetime.fromtimestamp(float(seconds), timezone.utc)`.
Object utc_datetime(Handle seconds);

enum class Fraction { kAlways, kUnlessZero };

// The text of a date-time that is in UTC already, with six fractional digits or none.
Object utc_text(Handle moment, Fraction fraction);

// The time text of events, for seconds since the epoch or, given None, for now.
Object event_time_text(Handle seconds);

// A time as an integer where comparing the integers is for certain what `<` and `<=` do: an exact
// `datetime`, naive or aware with an exact `timezone`. Python compares naive times by their fields
// (`fold` aside) and aware ones by their instant; a naive time and an aware one do not compare.
struct TimeOrder {
  std::int64_t microseconds;  // Since the epoch, the fixed offset applied.
  bool aware;
};
std::optional<TimeOrder> time_order(Handle time);

// Whether `<` between the two is that of their integers.
inline bool in_one_order(const std::optional<TimeOrder>& left,
                         const std::optional<TimeOrder>& right) {
  return left && right && left->aware == right->aware;
}

}  // namespace velkardune
