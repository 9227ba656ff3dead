#pragma once

#include "common/object.h"

namespace velkardune::settlement {

// A `RollResult`. At each bar the expired contracts are dropped; if there were any, or none is
// left, the available candidate nearest the target tenor is added.
Object roll_expired(Handle active_contracts, Handle candidate_contracts, Handle bar_timestamps,
                    Handle target_tenor_days);

}  // namespace velkardune::settlement
