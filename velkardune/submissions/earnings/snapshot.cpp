// One answer of the ledger, live or cached, and its display payload. Totals are the ledger's own:
// nothing here adds amounts up.
#include "velkardune/submissions/earnings/earnings.h"

namespace velkardune::earnings {
namespace {

// Turns a ledger payload into an EarningsSnapshot and turns that snapshot back into a display
// dict. from_payload reads the nested payload, with records_of parsing its entries, and stores the
// caller's fetch time, cache flag and error beside them. Age and staleness are not stored: they
// are worked out from fetched_at and the `now` passed in, so both values must come from the same
// clock. to_json gathers the stored fields and these derived values through the Python methods
// that snapshot_class registers.
Object records_of(Handle payload) {
  const Object records = list_of();
  for (const Object& element : elements_of(array_at(payload, "records"_k))) {
    const Object record = callee(global("EarningsRecord"_k), "from_payload"_k)({element});
    // An element whose parser returns None is dropped, so the snapshot can hold fewer records than
    // the payload lists.
    if (!record.is_none()) append(records, record);
  }
  return to_tuple(records);
}

// The payload must pass require_object before any key is read. fetched_at, from_cache and error
// come from the caller, not from the payload.
Object from_payload(Handle cls, Handle payload, Handle fetched_at, Handle from_cache,
                    Handle error) {
  require_object(payload);
  const Object totals = object_at(payload, "totals"_k);
  const Object freshness = object_at(payload, "freshness"_k);
  const Object records = records_of(payload);
  // Arguments are positional and must keep the field order declared in snapshot_class; swapping
  // two amounts would mislabel them without an error here. The payload's "current" fills the field
  // named total.
  return callee(cls)({
      optional_text_at(payload, "walletAddress"_k),
      amount_at(totals, "current"_k),
      amount_at(totals, "prior"_k),
      amount_at(totals, "signedDelta"_k),
      records,
      optional_text_at(freshness, "state"_k),
      optional_text_at(freshness, "sourceAsOfUtc"_k),
      fetched_at,
      from_cache,
      error,
      optional_text_at(payload, "emptyReason"_k),
  });
}

Object age_seconds(Handle self, Handle now) {
  const Object age = subtract(now, attr(self, "fetched_at"_k));
  // Clamps at zero in case `now` precedes the fetch: fetched_at 100 gives 60 at now 160, but 0.0
  // rather than -5 at now 95.
  return compare(age, Py_GT, 0.0) ? age : to_object(0.0);
}

// The comparison is strict: with a limit of 60, an age of 60 is still fresh and 61 is stale. Age
// counts from the fetch, not from source_as_of_utc.
bool is_stale(Handle self, Handle now, Handle stale_after_seconds) {
  return compare(callee(self, "age_seconds"_k)({{"now"_k, now}}), Py_GT, stale_after_seconds);
}

// One record with either id is enough; with no records the answer is false.
bool per_signal_available(Handle self) {
  return any_in(elements_of(attr(self, "records"_k)), [](Handle record) {
    return !attr(record, "signal_id"_k).is_none() || !attr(record, "strategy_id"_k).is_none();
  });
}

// A recorded amount is a claim against the treasury, not a transfer: hence "owed" and "pending".
Object to_json(Handle self, Handle now) {
  const auto record_json = [](Handle record) { return callee(record, "to_json"_k)(); };
  // is_stale gets only `now`, so "stale" here follows the default limit. "owed" carries the field
  // total, and "settlement" is a constant, whatever the records say.
  return dict_of({
      {"source"_k, "central_ledger"_k},
      {"walletAddress"_k, attr(self, "wallet_address"_k)},
      {"owed"_k, amount_json(attr(self, "total"_k))},
      {"prior"_k, amount_json(attr(self, "prior"_k))},
      {"signedDelta"_k, amount_json(attr(self, "signed_delta"_k))},
      {"records"_k, map_to_list(attr(self, "records"_k), record_json)},
      {"perSignalAvailable"_k, callee(self, "per_signal_available"_k)()},
      {"freshnessState"_k, attr(self, "freshness_state"_k)},
      {"sourceAsOfUtc"_k, attr(self, "source_as_of_utc"_k)},
      {"fetchedAt"_k, attr(self, "fetched_at"_k)},
      {"ageSeconds"_k, callee(self, "age_seconds"_k)({{"now"_k, now}})},
      {"fromCache"_k, attr(self, "from_cache"_k)},
      {"stale"_k, callee(self, "is_stale"_k)({{"now"_k, now}})},
      {"error"_k, attr(self, "error"_k)},
      {"emptyReason"_k, attr(self, "empty_reason"_k)},
      {"settlement"_k, "pending"_k},
  });
}

}  // namespace

Class snapshot_class() {
  return Class("EarningsSnapshot", "One answer of the central ledger, live or cached.")
      .record({
          "wallet_address: str | None",
          "total: EarningsAmount | None",
          "prior: EarningsAmount | None",
          "signed_delta: EarningsAmount | None",
          "records: tuple[EarningsRecord, ...]",
          "freshness_state: str | None",
          "source_as_of_utc: str | None",
          "fetched_at: float",
          "from_cache: bool = False",
          "error: str | None = None",
          "empty_reason: str | None = None",
      })
      .class_method<from_payload>(
          "from_payload(cls, payload: Any, *, fetched_at: float, from_cache: bool = False, "
          "error: str | None = None) -> EarningsSnapshot")
      .method<age_seconds>("age_seconds(self, *, now: float) -> float")
      .method<is_stale>(
          "is_stale(self, *, now: float, "
          "stale_after_seconds: float = DEFAULT_STALE_AFTER_SECONDS) -> bool")
      .method<per_signal_available>(
          "per_signal_available(self) -> bool",
          "Return whether the service says which signal or strategy produced an entry.")
      .method<to_json>("to_json(self, *, now: float) -> dict[str, Any]",
                       "Return the display payload, with the age that the answer has at `now`.");
}

}  // namespace velkardune::earnings
