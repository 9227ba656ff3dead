// Seconds that a caller hands on to a wait, a join or a time-out. `threading` refuses a wait longer
// than `threading.TIMEOUT_MAX` with OverflowError, raised in the waiting thread, which nobody may
// watch; sockets do the same.
#pragma once

#include "common/object.h"

namespace velkardune {

// Raises ValueError "NAME must be positive" unless `value` is above zero, compared as given. NaN
// is refused too: it passes `<= 0` yet bounds nothing, for a wait of NaN seconds ends at once.
void require_positive(Handle value, Key name);

// `require_positive`, and ValueError "NAME must be at most threading.TIMEOUT_MAX (... seconds)"
// when no wait can be that long. Compares the value as given, so a huge integer is refused too.
void require_wait_seconds(Handle seconds, Key name);

// A time-out as given, except that a number beyond the longest wait becomes the longest wait:
// for a join, that means as long as it takes.
Object within_longest_wait(Handle timeout);

}  // namespace velkardune
