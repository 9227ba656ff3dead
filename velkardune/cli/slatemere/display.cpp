#include "velkardune/cli/slatemere/display.h"

#include <array>
#include <charconv>
#include <cmath>

namespace velkardune::slatemere {

Text display_text(Handle value, const Text& fallback) {
  if (value.is_none()) return fallback;
  if (is_boolean(value)) return truth(value) ? "true"_k : "false"_k;
  return text_form(value);
}

Object display_value(Handle value, Handle fallback) {
  return value.is_none() ? borrow(fallback) : display_text(value);
}

Text part_if_set(std::string_view before, Handle value, std::string_view after) {
  return truth(value) ? concat({before, display_text(value), after}) : ""_k;
}

void add_line_if_set(Handle lines, std::string_view label, Handle value) {
  if (truth(value)) append(lines, concat({label, display_text(value)}));
}

Text joined_texts(Handle separator, Handle items) {
  return join(separator, map_to_list(items, [](Handle each) { return display_text(each); }));
}

std::optional<double> as_number(Handle value) {
  if (value.is_none()) return std::nullopt;
  return by_number(
      value, [](double number) { return std::optional(number); },
      [] { return std::optional<double>(); });
}

std::string fixed_point(double number, int decimals) {
  if (std::isnan(number)) return "nan";  // Whatever its sign.
  std::array<char, 320> text;            // The largest double has 309 digits.
  return {text.data(),
          std::to_chars(text.begin(), text.end(), number, std::chars_format::fixed, decimals).ptr};
}

}  // namespace velkardune::slatemere
