// How every screen reads its payload and shows a value. A missing or odd value is never an error:
// it takes a default, or drops its line or part.
#pragma once

#include "common/common.h"

namespace velkardune::slatemere {

// `fallback` for None, "true" or "false" for a boolean, and otherwise the text form.
Text display_text(Handle value, const Text& fallback = ""_k);

// The same for a caller's fallback, which comes back as it was given.
Object display_value(Handle value, Handle fallback);

inline Text text_at(Handle mapping, Key name, const Text& fallback = ""_k) {
  return display_text(get(mapping, name), fallback);
}

inline Object as_mapping(Handle value) {
  return is_dict(value) ? borrow(value) : dict_of();
}

inline Object mapping_at(Handle mapping, Key name) {
  return as_mapping(get(mapping, name));
}

// The value if it is a list, else an empty list.
inline Object list_at(Handle mapping, Key name) {
  const Object value = get(mapping, name);
  return is_list(value) ? value : list_of();
}

inline bool is_set(Handle mapping, Key name) {
  return truth(get(mapping, name));
}

// True for the boolean False alone: a missing flag, or a 0, says nothing.
inline bool is_denied(Handle mapping, Key name) {
  return get(mapping, name).is(Handle(Py_False));
}

// The display text between `before` and `after` if the value is set, else empty text.
Text part_if_set(std::string_view before, Handle value, std::string_view after = {});

// Adds the line of `label` and the display text, if the value is set.
void add_line_if_set(Handle lines, std::string_view label, Handle value);

// The display texts of a list's items, joined.
Text joined_texts(Handle separator, Handle items);

// What `use` makes of `float(value)`, or, for what is no number or too large for one, what
// `otherwise` gives while that refusal is handled.
template <class Use, class Otherwise>
auto by_number(Handle value, const Use& use, const Otherwise& otherwise) {
  return fall_back_on(
      {PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError},
      [&] { return use(double_form(value)); }, otherwise);
}

// `float(value)`, or nothing for None and for what is no number or too large for one.
std::optional<double> as_number(Handle value);

// `format(number, ".Nf")`, for at most a few `decimals`.
std::string fixed_point(double number, int decimals);

// The digits of a whole number, however large.
inline std::string whole_number(double number) {
  return number == 0 ? "0" : fixed_point(number, 0);  // Never "-0".
}

}  // namespace velkardune::slatemere
