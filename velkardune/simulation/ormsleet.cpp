// Checks on the `is_pnl_mi` metric and the payloads that carry it.
#include <cmath>

#include "common/common.h"

namespace velkardune {
namespace {

constexpr const char* kRefusal = "is_pnl_mi must be a scalar number or Infinity";
// `is_retired_field` unpacks exactly three names, so adding one here means extending that binding
// as well.
constexpr Key kRetiredFields[] = {"is_pnl_mi_values"_k, "is_mi_values"_k, "is_mi"_k};

// Booleans, enumerations and the scalars of array libraries are not numbers here.
bool is_number(Handle value) {
  return is_exactly(value, PyFloat_Type) || is_exactly(value, PyLong_Type);
}

bool fits_a_float(Handle integer) {
  // A machine-sized integer is far inside the range of a double, so only larger ones need the
  // trial conversion: `10**300` passes it, `10**400` overflows and gives false.
  if (small_integer(integer)) return true;
  try {
    float_form(integer);
    return true;
  } catch (const Error& error) {
    const Except handling(error, PyExc_OverflowError);
    return false;
  }
}

bool is_finite_number(Handle value) {
  if (is_exactly(value, PyFloat_Type)) return std::isfinite(double_form(value));
  return is_exactly(value, PyLong_Type) && fits_a_float(value);
}

bool is_container(Handle value) {
  return is_dict(value) || is_list_or_tuple(value);
}

bool has_non_finite_number(Handle value) {
  // `is_finite_number` is false for texts, booleans and None too; testing `is_number` first keeps
  // those from being reported as non-finite.
  if (is_number(value)) return !is_finite_number(value);
  if (!is_container(value)) return false;
  const DepthGuard guard;
  if (!is_dict(value)) return any_in(elements_of(value), has_non_finite_number);
  // Keys are not searched, only the values under them.
  return any_in(values_of(value), has_non_finite_number);
}

double coerce_value(Handle value) {
  // The two spellings are matched exactly; other texts, such as "inf" or "1.5", end in the
  // refusal.
  if (is_text(value) && equal(value, "Infinity"_k)) return HUGE_VAL;
  if (is_text(value) && equal(value, "-Infinity"_k)) return -HUGE_VAL;
  try {
    // NAN stands in for anything that is not a number, so a wrong type and a real NaN share one
    // refusal below. Infinite floats are returned as they are.
    const double number = is_number(value) ? double_form(value) : NAN;
    if (!std::isnan(number)) return number;
  } catch (const Error& error) {
    // An integer such as `10**400` cannot become a double; callers see a ValueError, with the
    // overflow as its cause.
    const Except handling(error, PyExc_OverflowError);
    raise_from(error.exception(), PyExc_ValueError, kRefusal);
  }
  raise(PyExc_ValueError, kRefusal);
}

bool is_retired_field(Handle key) {
  if (is_exactly(key, PyUnicode_Type)) {
    // Text that is not ASCII has no view and cannot equal any of these ASCII names.
    const auto text = ascii_view(key);
    return text && std::ranges::count(kRetiredFields, *text, &Key::view) > 0;
  }
  if (is_plain_scalar(key)) return false;
  const auto& [first, second, third] = kRetiredFields;
  // Other keys may define their own hash and equality, so Python's set lookup decides for them.
  return contains(frozenset_of({first, second, third}), key);
}

// Only dictionary keys count. `{"a": [{"is_mi": 1}]}` is reported through the nested dictionary,
// while the list `["is_mi"]` is not.
bool has_retired_field(Handle value) {
  if (!is_container(value)) return false;
  const DepthGuard guard;
  if (!is_dict(value)) return any_in(elements_of(value), has_retired_field);
  return any_in(items_of(value), [](const auto& entry) {
    return is_retired_field(entry[0]) || has_retired_field(entry[1]);
  });
}

}  // namespace

VELKARDUNE_MODULE(ormsleet, "Checks on the is_pnl_mi metric.") {
  module.import("math"_k);

  module.def<is_finite_number>("_is_finite_number(value: object) -> bool");
  module.def<has_non_finite_number>(
      "_has_non_finite_number(value: object) -> bool",
      "Return whether a NaN, an infinity or an integer too large for a float is among the values.");
  module.def<coerce_value>("_coerce_ormsleet_value(value: object) -> float",
                           "Return the float that an is_pnl_mi value stands for.");
  module.def<has_retired_field>(
      "_has_disallowed_ormsleet_field(value: object) -> bool",
      "Return whether a dictionary anywhere in the payload has a retired MI field.");
}

}  // namespace velkardune
