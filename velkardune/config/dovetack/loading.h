// Finding and reading the settings file.
#pragma once

#include "common/object.h"

namespace velkardune::dovetack {

// Reports one success or one error, and turns every failure into a `DovetackError`.
Object load_dovetack(Handle path);

// The top-level mapping of the file at `path`, a path object.
Object load_explicit_payload(Handle path);

}  // namespace velkardune::dovetack
