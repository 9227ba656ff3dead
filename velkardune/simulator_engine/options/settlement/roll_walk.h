#pragma once

#include "common/iterate.h"
#include "velkardune/simulator_engine/options/settlement/roll_state.h"

namespace velkardune::settlement {

// The roll's own steps, each field read and each time compared at every bar, from the bar of
// `timestamp` (whose index is `index`) to the last of `bars`.
void walk_bars(RollState& state, Elements& bars, Object timestamp, std::size_t index);

}  // namespace velkardune::settlement
