/*
 * Reads the evidence behind a submission's status and reduces it to the few fields an event
 * carries. Both the statistics and the payment start by decoding their evidence into a mapping or
 * None, and then pick each field from the first of its accepted names. Retired names are refused
 * for statistics only.
 */
#include "velkardune/persistence/wrenfold/submission_evidence.h"

#include "common/json.h"
#include "velkardune/persistence/wrenfold/constants.h"
#include "velkardune/persistence/wrenfold/forms.h"
#include "velkardune/persistence/wrenfold/statistics.h"

namespace velkardune::wrenfold {
namespace {

// A mapping is used as it stands and other values are parsed as JSON text. A JSON list or number
// raises ValueError, while blank input means no evidence.
Object decode_evidence(Handle value) {
  if (is_blank(value)) return none();
  if (is_mapping(value)) return borrow(value);
  Object decoded = parse_json(text_form(value));
  if (!is_mapping(decoded)) raise(PyExc_ValueError, "submission evidence must decode to an object");
  return decoded;
}

// A key that is present wins even when it holds None.
Object first_present(Handle evidence, std::initializer_list<Key> keys) {
  // With {"sharpe": None} the answer is None because the key is there; an alias is tried only when
  // the name before it is absent.
  if (evidence.is_none()) return none();
  for (const Key key : keys) {
    if (contains(evidence, key)) return item(evidence, key);
  }
  return none();
}

// Only retired names are refused; other unknown keys pass and are simply not read.
void refuse_retired_keys(Handle evidence) {
  const Object replacements = global(kRetiredSubmissionStatistics);
  for (const Object& key : elements_of(evidence)) {
    if (!contains(replacements, key)) continue;
    raise(PyExc_ValueError, concat({"submission statistic key ", repr_form(key),
                                    " is retired; use ", repr_form(item(replacements, key))}));
  }
}

}  // namespace

Object submission_statistics(Handle is_stats) {
  const Object evidence = by_name<decode_evidence>({is_stats});
  if (evidence.is_none()) return none();
  refuse_retired_keys(evidence);
  // The event's own name is tried before its aliases, so "drawdown" beats "max_drawdown" when both
  // are present.
  const auto figure = [&](Key name, auto... aliases) {
    return Entry(name, by_name<finite_number>({first_present(evidence, {name, aliases...})}));
  };
  return dict_of({
      figure("sharpe"_k),
      figure("annualized_returns"_k, "returns"_k),
      figure("turnover"_k),
      figure("drawdown"_k, "max_drawdown"_k),
      figure("margin"_k),
  });
}

Object local_payment(Handle payment, Handle payment_usdc) {
  // Decoded even when `payment_usdc` is given, since the reference can come only from here.
  const Object evidence = by_name<decode_evidence>({payment});
  // Only None yields to the evidence, so a `payment_usdc` of 0 still counts as an amount.
  const Object amount = payment_usdc.is_none()
                            ? first_present(evidence, {"amount"_k, "payment_usdc"_k})
                            : borrow(payment_usdc);
  // A reference without an amount is not reported.
  if (amount.is_none()) return none();
  const Object reference = first_present(evidence, {"payment_reference"_k, "reference"_k});
  return dict_of({
      {"asset"_k, "USDC"_k},
      {"amount"_k, float_form(amount)},
      {"payment_reference"_k, optional_text(reference)},
  });
}

void add_submission_evidence(const Module& module) {
  module.def<decode_evidence>("_json_mapping(value: Mapping[str, Any] | str | None)");
  module.def<submission_statistics>(
      "_submission_is_stats(value: Mapping[str, Any] | str | None) "
      "-> dict[str, float | None] | None");
  module.def<local_payment>(
      "_local_payment(payment: Mapping[str, Any] | str | None, "
      "payment_usdc: float | None) -> dict[str, Any] | None");
}

}  // namespace velkardune::wrenfold
