#pragma once

#include "common/object.h"

namespace velkardune::marlpike {

// Each asset's return less the part that the model's factors explain at tick `t`, as a new array of
// finite values. Every input array counts as it was when it was handed over. A `context` that is
// not None is told the shapes as they become known, and last the "status" of the fit.
Object residual_returns(Handle returns_row, Handle factor_model, Handle t, Handle universe_mask,
                        Handle context);

}  // namespace velkardune::marlpike
