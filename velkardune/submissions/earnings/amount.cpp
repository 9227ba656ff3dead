// Exact money: an integer of atomic units and a decimal scale. No amount ever passes through a
// float, or through the caller's decimal context.
#include "velkardune/submissions/earnings/earnings.h"

namespace velkardune::earnings {
namespace {

// The scale is the length of the value text, so the service must not be free to choose any.
constexpr long long kMaxScale = 999'999;

struct Digits {
  Object atomic;
  Object decimals;
};

// `atomic` goes by way of its text, which is what refuses floats and booleans.
Digits exact_digits(Handle atomic, Handle decimals) {
  try {
    return {integer_form(text_form(atomic)), integer_form(decimals)};
  } catch (const Error& error) {
    const Except handling(error, {PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError});
    raise_from(error.exception(),
               callee(global(kError))({"central earnings amount is not an exact integer"}));
  }
}

void check_scale(Handle decimals) {
  const auto scale = small_integer(decimals);
  if (scale && *scale >= 0 && *scale <= kMaxScale) return;
  raise(callee(global(kError))({compare(decimals, Py_LT, 0)
                                    ? "central earnings amount has a negative scale"
                                    : "central earnings amount has an unsupported scale"}));
}

Object from_payload(Handle cls, Handle payload) {
  if (!is_mapping(payload)) return none();
  const Object given_atomic = get(payload, "atomic"_k);
  const Object given_decimals = get(payload, "decimals"_k);
  if (given_atomic.is_none() || given_decimals.is_none()) return none();

  const auto [atomic, decimals] = exact_digits(given_atomic, given_decimals);
  check_scale(decimals);
  const Object currency = get(payload, "currency"_k);
  return callee(cls)({atomic, currency.is_none() ? "USDC"_k : text_form(currency), decimals});
}

Object as_decimal(Handle self) {
  const Object units = callee(global("Decimal"_k))({attr(self, "atomic"_k)});
  return callee(units,
                "scaleb"_k)({subtract(0, attr(self, "decimals"_k)), global("_EXACT_CONTEXT"_k)});
}

// ("-5", 3) gives "-0.005".
std::string with_decimal_point(std::string integer, std::size_t scale) {
  if (scale == 0) return integer;
  const std::size_t sign = integer.starts_with('-') ? 1 : 0;
  const std::size_t digits = integer.size() - sign;
  if (digits <= scale) integer.insert(sign, scale - digits + 1, '0');
  integer.insert(integer.size() - scale, 1, '.');
  return integer;
}

std::optional<long long> plain_integer(Handle value) {
  return is_exactly(value, PyLong_Type) ? small_integer(value) : std::nullopt;
}

// `as_decimal()` in fixed-point notation. An everyday amount needs no decimal to get there.
Object value_text(Handle self) {
  if (type_of(self).is(global("EarningsAmount"_k))) {
    const auto atomic = plain_integer(attr(self, "atomic"_k));
    const auto scale = plain_integer(attr(self, "decimals"_k));
    if (atomic && scale && *scale >= 0 && *scale <= kMaxScale) {
      return to_object(
          with_decimal_point(std::to_string(*atomic), static_cast<std::size_t>(*scale)));
    }
  }
  // `format` checks that the result is a text, as an f-string does.
  return callee(builtin("format"_k))({callee(self, "as_decimal"_k)(), "f"_k});
}

// The interpreter limits the digits that it writes for an integer, but not for a decimal.
Object atomic_text(Handle atomic) {
  if (!is_exactly(atomic, PyLong_Type)) return text_form(atomic);
  const auto small = small_integer(atomic);
  return small ? to_object(std::to_string(*small))
               : text_form(callee(global("Decimal"_k))({atomic}));
}

Object display(Handle self) {
  return concat({text_form(value_text(self)), " ", text_form(attr(self, "currency"_k))});
}

Object to_json(Handle self) {
  return dict_of({
      {"atomic"_k, atomic_text(attr(self, "atomic"_k))},
      {"currency"_k, attr(self, "currency"_k)},
      {"decimals"_k, attr(self, "decimals"_k)},
      {"display"_k, value_text(self)},
  });
}

}  // namespace

Class amount_class() {
  return Class("EarningsAmount", "An exact ledger amount: atomic units at a decimal scale.")
      .record({"atomic: int", "currency: str", "decimals: int"})
      .class_method<from_payload>("from_payload(cls, payload: Any) -> EarningsAmount | None")
      .method<as_decimal>("as_decimal(self) -> Decimal",
                          "Return the exact value, whatever the current decimal context.")
      .method<display>("display(self) -> str")
      .method<to_json>("to_json(self) -> dict[str, Any]");
}

Object make_exact_context() {
  const Object decimal = import_module("decimal"_k);
  return callee(decimal, "Context"_k)({{"prec"_k, attr(decimal, "MAX_PREC"_k)},
                                       {"Emin"_k, attr(decimal, "MIN_EMIN"_k)},
                                       {"Emax"_k, attr(decimal, "MAX_EMAX"_k)},
                                       {"clamp"_k, 0}});
}

Object amount_at(Handle mapping, Key name) {
  return callee(global("EarningsAmount"_k), "from_payload"_k)({get(mapping, name)});
}

Object amount_json(Handle amount) {
  return amount.is_none() ? none() : callee(amount, "to_json"_k)();
}

}  // namespace velkardune::earnings
