// Frozen dataclasses, behind `Class::record`.
#pragma once

#include <span>
#include <string_view>

#include "common/object.h"

namespace velkardune {

// Turns the new class `type` into a frozen dataclass with the declared fields.
Object make_record_class(Handle type, std::span<const std::string_view> fields, bool slots);

}  // namespace velkardune
