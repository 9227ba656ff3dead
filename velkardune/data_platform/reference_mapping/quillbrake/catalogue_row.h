// Reading one row of an instrument catalogue, in whichever spelling its source uses.
#pragma once

#include "common/object.h"

namespace velkardune::quillbrake {

// Calls `cls` with every field as the row has it; cleaning them is the constructor's business.
Object entry_from_row(Handle cls, Handle row);

}  // namespace velkardune::quillbrake
