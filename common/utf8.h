// UTF-8 checks. Plain C++: nothing here needs the GIL.
#pragma once

#include <string_view>

namespace velkardune {

// Whether the interpreter's strict decoder takes `bytes`: no overlong form, no encoded surrogate,
// nothing above U+10FFFF and no sequence cut short. Far sooner than decoding to find out.
bool is_utf8(std::string_view bytes);

}  // namespace velkardune
