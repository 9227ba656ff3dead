// The two rules for the name of a simulation universe.
#include "common/common.h"

namespace velkardune {
namespace {

Object normalise(Handle value) {
  if (value.is_none()) return ""_k;
  return strip(text_form(value));
}

constexpr std::string_view kSeparators("/\\\0", 3);

// Whether the name, used as a path component, could lead anywhere but to an entry of that name.
// A subclass of text compares and searches in its own way.
bool is_unsafe(Handle text) {
  if (const auto ascii = is_exactly(text, PyUnicode_Type) ? ascii_view(text) : std::nullopt) {
    return *ascii == "." || *ascii == ".." || ascii->find_first_of(kSeparators) != ascii->npos;
  }
  return equal(text, "."_k) || equal(text, ".."_k) || contains(text, "/"_k) ||
         contains(text, "\\"_k) || contains(text, "\0"_k);
}

}  // namespace

VELKARDUNE_MODULE(spindlecote, "Universe names.") {
  module.def<normalise>("_normalize_spindlecote(value: object) -> str",
                        "Return the trimmed text of the value; None gives the empty text.");
  module.def<is_unsafe>("_is_unsafe_spindlecote(text: str) -> bool",
                        "Return whether a name is unsafe in a path. Normalise it first.");
}

}  // namespace velkardune
