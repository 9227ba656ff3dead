// The evidence that comes with a submission's status: a mapping, the text of a JSON object, or
// nothing at all.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

// The five statistics that an event carries, or None without evidence.
Object submission_statistics(Handle is_stats);

// The payment as an event carries it, or None without an amount. `payment_usdc` beats the evidence.
Object local_payment(Handle payment, Handle payment_usdc);

void add_submission_evidence(const Module& module);

}  // namespace velkardune::wrenfold
