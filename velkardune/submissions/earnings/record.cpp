// One ledger entry. Which signal produced it is known only when the service says so.
#include "velkardune/submissions/earnings/earnings.h"

namespace velkardune::earnings {
namespace {

// Only a payload that is not a mapping gives None. An empty mapping still gives a record, with
// None for each member but the categories, which are an empty tuple.
Object from_payload(Handle cls, Handle payload) {
  if (!is_mapping(payload)) return none();
  // Each entry becomes text, so [7, "a"] gives ("7", "a"). A bare text "abc" is not taken as a
  // list of letters and gives an empty tuple.
  const Object categories = to_tuple(map_to_list(array_at(payload, "categoryIds"_k), text_form));
  return callee(cls)({
      optional_text_at(payload, "ledgerRecordId"_k),
      optional_text_at(payload, "occurredAtUtc"_k),
      amount_at(payload, "amount"_k),
      optional_text_at(payload, "instanceId"_k),
      categories,
      optional_text_at(payload, "signalId"_k),
      optional_text_at(payload, "strategyId"_k),
      optional_text_at(payload, "attributionType"_k),
  });
}

// The keys are those that from_payload reads, so a record can be rebuilt from this form. The tuple
// of categories becomes a list.
Object to_json(Handle self) {
  return dict_of({
      {"ledgerRecordId"_k, attr(self, "ledger_record_id"_k)},
      {"occurredAtUtc"_k, attr(self, "occurred_at_utc"_k)},
      {"amount"_k, amount_json(attr(self, "amount"_k))},
      {"instanceId"_k, attr(self, "instance_id"_k)},
      {"categoryIds"_k, to_list(attr(self, "category_ids"_k))},
      {"signalId"_k, attr(self, "signal_id"_k)},
      {"strategyId"_k, attr(self, "strategy_id"_k)},
      {"attributionType"_k, attr(self, "attribution_type"_k)},
  });
}

}  // namespace

// from_payload passes its values by position, so the order of these fields must match the order
// there.
Class record_class() {
  return Class("EarningsRecord", "One entry of the central ledger.")
      .record({
          "ledger_record_id: str | None",
          "occurred_at_utc: str | None",
          "amount: EarningsAmount | None",
          "instance_id: str | None",
          "category_ids: tuple[str, ...] = ()",
          "signal_id: str | None = None",
          "strategy_id: str | None = None",
          "attribution_type: str | None = None",
      })
      .class_method<from_payload>("from_payload(cls, payload: Any) -> EarningsRecord | None")
      .method<to_json>("to_json(self) -> dict[str, Any]");
}

}  // namespace velkardune::earnings
