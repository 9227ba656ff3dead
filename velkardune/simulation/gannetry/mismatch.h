// What is said about a mismatch: its reason code, and the tags that identify the projection.
#pragma once

#include "common/object.h"

namespace velkardune::gannetry {

Key reason_code_of(Handle mismatches);

// The fixed tags, then one for each shape axis.
Object tags_of(Handle data, Handle projection, Handle reason_code);
// The keys of the fixed tags, in their order.
Object fixed_tag_keys();

// Sixteen hexadecimal digits, or "none" when the projection is not a mapping.
Object fingerprint_of(Handle projection);
Object version_of(Handle projection);
Object shape_axes_of(Handle projection, Handle shape_key);

// A copy that JSON can hold: keys, and values of any other kind, become their text forms.
Object json_safe(Handle value);

// The text form, cut to `max_len` characters of which the last three are then dots.
Object bounded_text(Handle value, Handle max_len);

}  // namespace velkardune::gannetry
