// How the records normalise their fields. Whatever is refused is a ValueError.
#pragma once

#include "common/object.h"

namespace velkardune::quillbrake {

// The trimmed text of a required field. A value that is not truthy counts as empty.
Object clean(Handle value, Handle field_name);

Key normalise_option_type(Handle value);
Object normalise_exercise_style(Handle value);

// The `__post_init__` of each record. Fields are written one by one, and the first fault is raised.
void normalise_option(Handle self);
void normalise_catalogue_entry(Handle self);
void normalise_resolved_identity(Handle self);

}  // namespace velkardune::quillbrake
