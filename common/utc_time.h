// Moments in UTC and their ISO-8601 texts, which end in "Z".
#pragma once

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

}  // namespace velkardune
