// Identifiers and digests. Others store and compare them, so they equal what `uuid`, `json` and
// `hashlib` give on any input.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

// `stable_source_id(*parts)`: the version 5 UUID, in the module's namespace, of the parts' text
// forms joined by U+001F.
Object stable_source_id(const Arguments& args);

// The SHA-256 digest of the graph's canonical JSON.
Object graph_identity(Handle graph);

// The SHA-256 digest of the text form: it stands in an event for a value that must not travel.
Object text_digest(Handle value);

void add_identifiers(const Module& module);

}  // namespace velkardune::wrenfold
