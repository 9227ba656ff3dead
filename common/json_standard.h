// Whether the canonical writer may stand in for `json.dumps`.
#pragma once

#include "common/object.h"

namespace velkardune {

// Whether `json.dumps`, read from `json` (the module that a user's `import json` gives), is the
// standard library's own, and so is all that it reaches when it writes values of exact built-in
// types: its keyword defaults, the encoder class that `json` binds and that class's own
// attributes, and the C encoder, string escapers and built-ins that `json.encoder` reads. Then it
// could neither raise nor run other code for such values, and the writer's text is its text.
// Reads nothing that can run code. What was found is kept with the versions of the namespaces it
// was read from, and read again when one of them changed.
bool dumps_is_standard(Handle json);

}  // namespace velkardune
