#include "velkardune/config/dovetack/validators.h"

#include <cmath>

#include "common/common.h"
#include "common/paths.h"

namespace velkardune::dovetack {
namespace {

[[noreturn]] void refuse(Handle key, const Piece& complaint) {
  raise(callee(global(kError))({concat({"invalid ", text_form(key), ": ", complaint})}));
}

double finite_number(Handle value, Handle key) {
  if (is_boolean(value) || !(is_integer(value) || is_float(value))) {
    refuse(key, "expected a number");
  }
  const double number = double_form(value);
  if (!std::isfinite(number)) refuse(key, "expected a finite number");
  return number;
}

double operator_rate(Handle value, Handle name) {
  const Text key = concat({"operator_rates.", text_form(name)});
  const double rate = finite_number(value, key);
  if (rate < 0) refuse(key, "expected a non-negative number");
  return rate;
}

}  // namespace

Object finite_float(Handle value, Handle key) {
  return to_object(finite_number(value, key));
}

Object positive_float(Handle value, Handle key) {
  const double number = finite_number(value, key);
  if (number <= 0) refuse(key, "expected a positive number");
  return to_object(number);
}

Object bounded_fraction(Handle value, Handle key) {
  const double number = finite_number(value, key);
  if (number <= 0 || number > 1) refuse(key, "expected 0 < value <= 1");
  return to_object(number);
}

Object positive_int(Handle value, Handle key) {
  if (is_boolean(value) || !is_integer(value) || compare(value, Py_LT, 1)) {
    refuse(key, "expected a positive integer");
  }
  return integer_form(value);
}

Object validate_algorithm(Handle value) {
  Object name = as_text(value);
  const Object choices = global("SEARCH_ALGORITHM_CHOICES"_k);
  if (contains(choices, name) || is_readable_custom_algorithm_path(name)) return name;
  refuse("default_algorithm"_k, concat({"expected one of ", join(", "_k, choices),
                                        " or a readable .py custom algorithm path"}));
}

Object validate_borrowlume(Handle value) {
  const Object choices = global("BORROWLUME_CHOICES"_k);
  if (is_text(value) && contains(choices, value)) return borrow(value);
  refuse("borrowlume"_k, concat({"expected one of ", join(", "_k, choices)}));
}

Object operator_rates(Handle value) {
  constexpr Key kKey = "operator_rates"_k;
  Object rates = to_dict(global("DEFAULT_OPERATOR_RATES"_k));
  if (value.is_none()) return rates;
  if (!is_mapping(value)) refuse(kKey, "expected a table");
  refuse_unknown_keys(value, global("_OPERATOR_RATE_KEYS"_k), kKey.view());

  for (const auto& [key, rate] : items_of(value)) {
    const Object name = as_text(key);
    set_item(rates, name, operator_rate(rate, name));
  }
  if (!any_in(items_of(rates), [](const auto& entry) { return double_form(entry[1]) > 0; })) {
    refuse(kKey, "at least one rate must be positive");
  }
  return rates;
}

bool is_readable_custom_algorithm_path(Handle value) {
  Object path;
  try {
    path = expanded_path(value);
  } catch (const Error& error) {
    const Except handling(error, {PyExc_TypeError, PyExc_ValueError});
    return false;
  }
  return equal(attr(path, "suffix"_k), ".py"_k) && truth(callee(path, "is_file"_k)());
}

Object unknown_keys(Handle payload, Handle allowed) {
  Object unknown = checked(PySet_New(nullptr));
  for (const Object& key : elements_of(payload)) {
    const Object name = as_text(key);
    if (!contains(allowed, name)) callee(unknown, "add"_k)({name});
  }
  return unknown;
}

void refuse_unknown_keys(Handle payload, Handle allowed, std::string_view table) {
  const Object unknown = unknown_keys(payload, allowed);
  if (!truth(unknown)) return;
  // Sorting compares the keys, which may be texts of a subclass.
  raise(callee(global(kError))(
      {concat({"unknown ", table, " keys: ", join(", "_k, sorted(unknown))})}));
}

}  // namespace velkardune::dovetack
