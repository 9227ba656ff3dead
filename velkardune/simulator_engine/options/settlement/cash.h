// European cash settlement: a contract settles once, for its intrinsic value, at the first bar that
// is not earlier than its expiry. A field or a mark is read only for a contract that needs it.
#pragma once

#include "common/object.h"

namespace velkardune::settlement {

// A `CashSettlementResult`. Positions that reach no settlement bar stay open.
Object settle_positions(Handle positions, Handle contracts, Handle marks_by_bar,
                        Handle bar_timestamps);

// An array with each bar's sum of the settlements of the tape's contracts, held at `weights`.
Object pnl_by_bar(Handle weights, Handle tape);

}  // namespace velkardune::settlement
