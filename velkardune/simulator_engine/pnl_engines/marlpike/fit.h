#pragma once

#include "common/object.h"
#include "velkardune/simulator_engine/pnl_engines/marlpike/regression.h"

namespace velkardune::marlpike {

struct Fit {
  Key status;
  Buffer<double> factor_returns;  // Empty when there was nothing to fit, or no fit to find.
};

// Estimates the tick's factor returns by the first method that gives a sound answer.
Fit fit_factors(const Tick& tick, const Selection& selection);

}  // namespace velkardune::marlpike
