// The life of one submission: queued, attempted, retried, changed in status and finalised.
#include "velkardune/persistence/wrenfold/adapters.h"
#include "velkardune/persistence/wrenfold/constants.h"
#include "velkardune/persistence/wrenfold/forms.h"
#include "velkardune/persistence/wrenfold/identifiers.h"
#include "velkardune/persistence/wrenfold/source_event.h"
#include "velkardune/persistence/wrenfold/submission_evidence.h"
#include "velkardune/persistence/wrenfold/submission_status.h"

namespace velkardune::wrenfold {
namespace {

// Of a submission that is still on its way out.
Object outgoing_lineage(const Arguments& args) {
  // The queued, attempted and retry calls take no `submission_id` argument; their lineage id fills
  // that key instead. A simulation is not named at this stage.
  return dict_of({{"evaluation_id"_k, args["evaluation_source_id"_k]},
                  {"submission_id"_k, args["submission_lineage_id"_k]},
                  {"era_number"_k, integer_form(args["era_number"_k])}});
}

// Of a submission that has a status: `lineage`, closed with the era and the simulation, if any.
Object with_origin(Object lineage, const Arguments& args) {
  // The era is always set, but the simulation's key is left out when there is none, so a reader
  // must not expect it to be there with None.
  set_item(lineage, "era_number"_k, integer_form(args["era_number"_k]));
  const Object simulation_id = optional_text(args["simulation_id"_k]);
  if (!simulation_id.is_none()) set_item(lineage, "simulation_id"_k, simulation_id);
  return lineage;
}

// `payload`, closed with what is known of the submission's outcome.
Object with_outcome(Object payload, const Arguments& args) {
  // None stays None here, so "not yet known" is kept apart from a plain False.
  set_item(payload, "useful"_k, unless_none(args["useful"_k], truth));
  set_item(payload, "rejection_code"_k, optional_text(args["rejection_code"_k]));
  set_item(payload, "is_stats"_k, by_name<submission_statistics>({args["is_stats"_k]}));
  // Both forms of the payment are handed on, because the amount may come from one and the
  // reference from the other.
  set_item(payload, "local_payment"_k,
           by_name<local_payment>({args["payment"_k], args["payment_usdc"_k]}));
  return payload;
}

// The revision is a constant, so the queue id alone tells queued events of one context apart.
// Preparing the same queue id again with another priority or time yields the same event id.
Object submission_queued(const Arguments& args) {
  return prepare({
      .context = args["context"_k],
      .event_type = "submission_queued"_k,
      .source_record_id = args["queue_source_id"_k],
      .occurred_at_utc = args["queued_at_utc"_k],
      .payload = dict_of({
          {"queue_id"_k, args["queue_source_id"_k]},
          pool_entry(args["product_type"_k], args["pool_name"_k]),
          {"product_type"_k, args["product_type"_k]},
          {"priority"_k, integer_form(args["priority"_k])},
          {"queued_at_utc"_k, args["queued_at_utc"_k]},
      }),
      .semantic_revision = "queued"_k,
      .lineage = outgoing_lineage(args),
  });
}

// As with queueing, one attempt id makes one event, whatever its start time. The idempotency key
// enters the payload only as a digest, never as its own text.
Object submission_attempted(const Arguments& args) {
  return prepare({
      .context = args["context"_k],
      .event_type = "submission_attempted"_k,
      .source_record_id = args["attempt_source_id"_k],
      .occurred_at_utc = args["started_at_utc"_k],
      .payload = dict_of({
          {"attempt_id"_k, args["attempt_source_id"_k]},
          pool_entry(args["product_type"_k], args["pool_name"_k]),
          {"product_type"_k, args["product_type"_k]},
          {"idempotency_reference_sha256"_k, text_digest(args["idempotency_key"_k])},
          {"started_at_utc"_k, args["started_at_utc"_k]},
      }),
      .semantic_revision = "attempted"_k,
      .lineage = outgoing_lineage(args),
  });
}

Object submission_finalized(const Arguments& args) {
  // The order matters: the local name is translated first, and only its canonical form can be
  // tested as terminal. "paid" becomes "accepted" and passes; "signal_os_validating" becomes
  // "pending" and raises ValueError.
  const Object status = by_name<terminal_status>({by_name<canonical_status>({args["status"_k]})});
  const Handle finalized_at_utc = args["finalized_at_utc"_k];
  const Object submission_id = text_form(args["submission_id"_k]);
  const Object lineage = with_origin(dict_of({{"evaluation_id"_k, args["evaluation_source_id"_k]},
                                              {"submission_id"_k, submission_id}}),
                                     args);
  // The record id is the submission's own, so the status has to be in the revision. Finalising
  // twice as "accepted" gives "final:accepted" and the same event id both times, while a later
  // "rejected" gives a different one.
  return prepare({
      .context = args["context"_k],
      .event_type = "submission_finalized"_k,
      .source_record_id = submission_id,
      .occurred_at_utc = finalized_at_utc,
      .payload = with_outcome(
          dict_of({{"status"_k, status}, {"finalized_at_utc"_k, finalized_at_utc}}), args),
      .semantic_revision = concat({"final:", text_form(status)}),
      .lineage = lineage,
  });
}

// The finalisation that a status change at `status` brings.
Object finalization(const Arguments& args, Handle status) {
  // These values are matched by position, so they must keep the order of the parameters in the
  // signature of `prepare_submission_finalized`. The time of observation serves as the time of
  // finalisation. `status` is canonical already, and translating it a second time leaves it as it
  // is.
  return by_name<submission_finalized>(
      {args["context"_k], args["evaluation_source_id"_k], args["submission_id"_k],
       args["simulation_id"_k], status, args["observed_at_utc"_k], args["era_number"_k],
       args["useful"_k], args["rejection_code"_k], args["is_stats"_k], args["payment"_k],
       args["payment_usdc"_k]});
}

Object transition(const Arguments& args, Handle status) {
  const Handle prior = args["prior_status"_k];
  // A first change has no prior status and keeps None. Any other prior status is translated like
  // the new one, so an unmapped one raises before an event is made.
  const Object prior_status = prior.is_none() ? none() : by_name<canonical_status>({prior});
  const Object wallet = attr(args["context"_k], "wallet_address"_k);  // As given, capitals and all.
  const Object instance = attr(args["context"_k], "instance_id"_k);
  const Object submission_id = text_form(args["submission_id"_k]);
  const Object ordinal = integer_form(args["transition_ordinal"_k]);
  // The id is derived from the state of the change and not from when it was seen, so observing one
  // change twice gives one id. The statuses go in canonical form: "paid" and "signal_found" both
  // count as "accepted" and, with the rest equal, give the same id.
  const Object transition_id =
      callee(global(kDeriveTransitionId))({{"wallet_address"_k, wallet},
                                           {"instance_id"_k, instance},
                                           {"submission_id"_k, submission_id},
                                           {"transition_ordinal"_k, ordinal},
                                           {"prior_status"_k, prior_status},
                                           {"status"_k, status}});
  const Object lineage = with_origin(dict_of({{"evaluation_id"_k, args["evaluation_source_id"_k]},
                                              {"submission_id"_k, submission_id},
                                              {"transition_id"_k, transition_id}}),
                                     args);
  // A constant revision is enough here, because the ordinal and both statuses already went into
  // the transition id that serves as record id.
  return prepare({
      .context = args["context"_k],
      .event_type = "submission_status_changed"_k,
      .source_record_id = transition_id,
      .occurred_at_utc = args["observed_at_utc"_k],
      .payload = with_outcome(dict_of({{"transition_id"_k, transition_id},
                                       {"transition_ordinal"_k, ordinal},
                                       {"prior_status"_k, prior_status},
                                       {"status"_k, status},
                                       {"status_observed_at_utc"_k, args["observed_at_utc"_k]}}),
                              args),
      .semantic_revision = "transition"_k,
      .lineage = lineage,
  });
}

// Gives one event, or two when the caller says that the submission is finalised, with the change
// ahead of the finalisation.
Object submission_status(const Arguments& args) {
  const Object status = by_name<canonical_status>({args["status"_k]});
  const Object change = transition(args, status);
  if (!truth(args["finalized"_k])) return tuple_of({change});
  // A status that is not terminal raises here, and the change prepared above is then not returned
  // either: "pending" with `finalized` set gives ValueError and no events.
  return tuple_of({change, finalization(args, status)});
}

// One function makes both kinds of retry event. `exhausted` picks the event type, the time key in
// the payload and the prefix of the revision, and these three must stay in step.
Object retry_event(const Arguments& args) {
  const Handle happened_at_utc = args["happened_at_utc"_k];
  const Object payload = dict_of({
      {"retry_id"_k, args["retry_source_id"_k]},
      {"retry_count"_k, integer_form(args["retry_count"_k])},
      {"reason_code"_k, text_form(args["reason_code"_k])},
      {"product_type"_k, args["product_type"_k]},
  });
  const bool exhausted = truth(args["exhausted"_k]);
  // The payload has exactly one of the two time keys, so a reader can tell from the key alone
  // whether another try is due.
  if (exhausted) {
    set_item(payload, "exhausted_at_utc"_k, happened_at_utc);
  } else {
    // A schedule that is None or empty falls back to the time of the event itself, which means a
    // retry at once.
    set_item(payload, "retry_at_utc"_k, truthy_or(args["scheduled_for_utc"_k], happened_at_utc));
  }
  // The count is part of the revision, so one retry id can serve several tries: counts 2 and 3
  // give "scheduled:2" and "scheduled:3", and thus two events.
  return prepare({
      .context = args["context"_k],
      .event_type = exhausted ? "retry_exhausted"_k : "retry_scheduled"_k,
      .source_record_id = args["retry_source_id"_k],
      .occurred_at_utc = happened_at_utc,
      .payload = payload,
      .semantic_revision =
          concat({exhausted ? "exhausted:" : "scheduled:", text_form(args["retry_count"_k])}),
      .lineage = outgoing_lineage(args),
  });
}

}  // namespace

// The parameter names in these texts are the keys that the functions above look up in `args`, so a
// name has to be changed in both places. The star makes the parameters keyword-only for Python
// callers.
void add_submission_adapters(const Module& module) {
  module.def<submission_queued>(
      "prepare_submission_queued(*, context: ContributorSourceContext, queue_source_id: str, "
      "evaluation_source_id: str, submission_lineage_id: str, product_type: str, "
      "pool_name: object, priority: int, queued_at_utc: str, era_number: int)");
  module.def<submission_attempted>(
      "prepare_submission_attempted(*, context: ContributorSourceContext, attempt_source_id: str, "
      "evaluation_source_id: str, submission_lineage_id: str, product_type: str, "
      "pool_name: object, idempotency_key: str, started_at_utc: str, era_number: int)");
  // Without `finalized` a call reports only the change, even when the status is a terminal one.
  module.def<submission_status>(
      "prepare_submission_status(*, context: ContributorSourceContext, evaluation_source_id: str, "
      "submission_id: str, simulation_id: str | None, status: str, transition_ordinal: int, "
      "prior_status: str | None, observed_at_utc: str, era_number: int, "
      "useful: bool | None = None, rejection_code: str | None = None, "
      "is_stats: Mapping[str, Any] | str | None = None, "
      "payment: Mapping[str, Any] | str | None = None, payment_usdc: float | None = None, "
      "finalized: bool = False)");
  // The order of the parameters matters to `finalization`, which fills them by position.
  module.def<submission_finalized>(
      "prepare_submission_finalized(*, context: ContributorSourceContext, "
      "evaluation_source_id: str, submission_id: str, simulation_id: str | None, status: str, "
      "finalized_at_utc: str, era_number: int, useful: bool | None = None, "
      "rejection_code: str | None = None, is_stats: Mapping[str, Any] | str | None = None, "
      "payment: Mapping[str, Any] | str | None = None, payment_usdc: float | None = None)");
  module.def<retry_event>(
      "prepare_retry_event(*, context: ContributorSourceContext, retry_source_id: str, "
      "evaluation_source_id: str, submission_lineage_id: str, product_type: str, retry_count: int, "
      "reason_code: str, happened_at_utc: str, era_number: int, exhausted: bool, "
      "scheduled_for_utc: str | None = None)");
}

}  // namespace velkardune::wrenfold
