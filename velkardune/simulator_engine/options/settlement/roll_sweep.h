#pragma once

#include "velkardune/simulator_engine/options/settlement/roll_state.h"

namespace velkardune::settlement {

// Rolls over all the bars. Where the records are exact dictionaries of exact texts, the bars an
// exact list or tuple of texts whose times are of one integer order and do not decrease, it sweeps
// them once; from the first bar where that does not hold, it takes the roll's own steps. The sweep
// reads each record once, at the first bar: the only code that runs in it is `parse_timestamp`,
// which is pure.
void roll_over(RollState& state, Handle bar_timestamps);

}  // namespace velkardune::settlement
