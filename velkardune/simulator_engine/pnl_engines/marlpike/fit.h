#pragma once

#include "common/object.h"
#include "velkardune/simulator_engine/pnl_engines/marlpike/regression.h"

namespace velkardune::marlpike {

struct Fit {
  Key status;
  Buffer<double> factor_returns;  // Empty when there was nothing to fit, or no fit to find.
};

// The sums over the active rows that the fit of the tick's factor count takes: the last read of
// the tick's weights.
struct Sums {
  std::optional<double> single_factor_return;  // Of one factor, unless it is degenerate.
  NormalEquations equations;                   // Of two or more.
};
Sums add_up(const Tick& tick, const Selection& selection);

// Estimates the tick's factor returns by the first method that gives a sound answer.
Fit fit_factors(const Tick& tick, const Selection& selection, const Sums& sums);

}  // namespace velkardune::marlpike
