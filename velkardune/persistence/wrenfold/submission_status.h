// The seven statuses that events know, and the local statuses that stand for them.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

// Raises ValueError for a status without a mapping.
Object canonical_status(Handle status);

// The canonical status itself, or ValueError when a submission cannot end in it.
Object terminal_status(Handle status);

void add_submission_status(const Module& module);

}  // namespace velkardune::wrenfold
