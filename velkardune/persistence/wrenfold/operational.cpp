// Facts about a contributor's instance: its registration, workers, data and uploader.
#include "velkardune/persistence/wrenfold/adapters.h"
#include "velkardune/persistence/wrenfold/forms.h"
#include "velkardune/persistence/wrenfold/source_event.h"

namespace velkardune::wrenfold {
namespace {

// 365 days of 86,400 seconds, so 31,536,000 seconds.
constexpr double kMaxAgeSeconds = 365 * 86400.0;

// The result lies between zero and the limit: -5 gives 0, 40,000,000 gives 31,536,000, and so does
// infinity. `duration` has to run first, because it turns NaN into zero, while `std::min` with NaN
// as its first argument would return the NaN.
double age(Handle seconds) {
  return std::min(duration(seconds), kMaxAgeSeconds);
}

// The bound is a template argument, so that an instance takes one value and can be handed to
// `unless_none` as it is. The value is made an integer before the bound is applied.
template <int Least>
Object integer_at_least(Handle value) {
  return at_least(Least, integer_form(value));
}

// The instance is its own source record, and the revision is a constant. The event id is therefore
// the same for each registration of one wallet and instance, even if the time, the name or the
// versions in the payload differ.
Object instance_registered(const Arguments& args) {
  return prepare({
      .context = args["context"_k],
      .event_type = "instance_registered"_k,
      .source_record_id = attr(args["context"_k], "instance_id"_k),
      .occurred_at_utc = args["created_at_utc"_k],
      .payload = dict_of({
          {"created_at_utc"_k, args["created_at_utc"_k]},
          {"display_name"_k, args["display_name"_k]},
          {"os_family"_k, text_or(args["os_family"_k], "unknown"_k)},
          {"os_version"_k, text_or(args["os_version"_k], "unknown"_k)},
          {"worker_version"_k, text_or(args["worker_version"_k], "unknown"_k)},
          {"cpu_architecture"_k, optional_text(args["cpu_architecture"_k])},
          {"logical_core_count"_k, unless_none(args["logical_core_count"_k], integer_at_least<1>)},
          {"memory_capacity_class"_k, args["memory_capacity_class"_k]},
          {"runtime_container_class"_k, args["runtime_container_class"_k]},
      }),
      .semantic_revision = "registration"_k,
  });
}

// The state is part of the revision, so one `lifecycle_source_id` gives a different event id for
// each state it passes through. The restart count, the reason and the time are not part of the id:
// a second event for the same source id and state gets the same id.
Object worker_lifecycle(const Arguments& args) {
  return prepare({
      .context = args["context"_k],
      .event_type = "worker_lifecycle_changed"_k,
      .source_record_id = args["lifecycle_source_id"_k],
      .occurred_at_utc = args["changed_at_utc"_k],
      .payload = dict_of({
          {"lifecycle_state"_k, text_form(args["lifecycle_state"_k])},
          {"changed_at_utc"_k, args["changed_at_utc"_k]},
          {"restart_count"_k, integer_at_least<0>(args["restart_count"_k])},
          {"reason_code"_k, optional_text(args["reason_code"_k])},
      }),
      .semantic_revision = concat({"lifecycle:", formatted(args["lifecycle_state"_k])}),
  });
}

// One adapter for two event types. `ready` picks the type and which of two keys the payload has:
// `data_version` when ready, `reason_code` when not, never both.
Object data_readiness(const Arguments& args) {
  const Handle version = args["data_version"_k];
  const Handle reason = args["reason_code"_k];
  const Handle product_type = args["affected_product_type"_k];
  const Object payload = dict_of({
      {"data_kind"_k, text_form(args["data_kind"_k])},
      {"changed_at_utc"_k, args["changed_at_utc"_k]},
      {"affected_product_type"_k, product_type},
      {"transition_ordinal"_k, integer_form(args["transition_ordinal"_k])},
  });
  // Taken once, so that the payload, the event type and the revision cannot disagree, even if
  // asking for the truth value runs Python code.
  const bool ready = truth(args["ready"_k]);
  if (ready) {
    // A blank version reads "unknown" in the payload but stays empty in the revision below, so the
    // id does not depend on this placeholder. The same goes for "unavailable" as a reason.
    set_item(payload, "data_version"_k, text_or(version, "unknown"_k));
  } else {
    set_item(payload, "reason_code"_k, text_or(reason, "unavailable"_k));
  }
  // The revision has five places, and a blank one keeps its colon so that the others do not shift.
  // Ready data with version "v7", no reason, product type "signal" and ordinal 3 gives
  // "ready:v7::signal:3". Version and reason both enter it, whichever of them the payload carries.
  // A new ordinal gives a new event id even when everything else is as before.
  return prepare({
      .context = args["context"_k],
      .event_type = ready ? "data_ready"_k : "data_unavailable"_k,
      .source_record_id = args["readiness_source_id"_k],
      .occurred_at_utc = args["changed_at_utc"_k],
      .payload = payload,
      .semantic_revision = concat({ready ? "ready" : "unavailable", ":", text_or(version, ""_k),
                                   ":", text_or(reason, ""_k), ":", text_or(product_type, ""_k),
                                   ":", text_form(args["transition_ordinal"_k])}),
  });
}

// The time bucket serves both as the time of the event and as the heartbeat's own time. It does
// not enter the event id, and "minute" is constant, so heartbeats are told apart by
// `heartbeat_source_id`: the caller must give each bucket its own. An unknown uptime stays None
// and is not turned into zero.
Object instance_heartbeat(const Arguments& args) {
  return prepare({
      .context = args["context"_k],
      .event_type = "instance_heartbeat"_k,
      .source_record_id = args["heartbeat_source_id"_k],
      .occurred_at_utc = args["heartbeat_bucket_utc"_k],
      .payload = dict_of({
          {"heartbeat_at_utc"_k, args["heartbeat_bucket_utc"_k]},
          {"worker_state"_k, text_form(args["worker_state"_k])},
          {"restart_count"_k, integer_form(args["restart_count"_k])},
          {"uptime_seconds"_k, unless_none(args["uptime_seconds"_k], age)},
      }),
      .semantic_revision = "minute"_k,
  });
}

// The figures come in one mapping, and the payload is built from named keys, so an extra key in
// `values` does not travel.
Object uploader_health(const Arguments& args) {
  const Handle values = args["values"_k];
  // A missing key raises here. The payload's entries are evaluated from top to bottom, so the
  // first missing one in that order is reported.
  const auto required = [&](Key name, auto form) { return Entry(name, form(item(values, name))); };
  // A missing key counts as None, and a value that is present passes on without being converted.
  const auto optional = [&](Key name) { return Entry(name, get(values, name)); };
  return prepare({
      .context = args["context"_k],
      .event_type = "uploader_health"_k,
      .source_record_id = args["health_source_id"_k],
      .occurred_at_utc = args["observed_at_utc"_k],
      .payload = dict_of({
          required("outbox_row_count"_k, integer_form),
          required("outbox_byte_count"_k, integer_form),
          required("oldest_pending_age_seconds"_k, age),
          optional("last_attempted_sequence"_k),
          optional("last_acknowledged_sequence"_k),
          required("retry_state"_k, text_form),
          required("quarantine_count"_k, integer_form),
          required("paused"_k, truth),
          optional("last_success_at_utc"_k),
          optional("last_error_class"_k),
      }),
      .semantic_revision = "snapshot"_k,
  });
}

}  // namespace

// Each adapter reads its arguments by the names in its signature text, so a parameter must be
// renamed in both places. All of them are keyword-only.
void add_operational_adapters(const Module& module) {
  module.def<instance_registered>(
      "prepare_instance_registered(*, context: ContributorSourceContext, created_at_utc: str, "
      "display_name: str | None, os_family: str, os_version: str, worker_version: str, "
      "cpu_architecture: str | None, logical_core_count: int | None, "
      "memory_capacity_class: str | None = None, runtime_container_class: str | None = None)");
  module.def<worker_lifecycle>(
      "prepare_worker_lifecycle(*, context: ContributorSourceContext, lifecycle_source_id: str, "
      "lifecycle_state: str, changed_at_utc: str, restart_count: int, reason_code: str | None)");
  module.def<data_readiness>(
      "prepare_data_readiness(*, context: ContributorSourceContext, readiness_source_id: str, "
      "data_kind: str, changed_at_utc: str, ready: bool, data_version: str | None, "
      "reason_code: str | None, transition_ordinal: int, "
      "affected_product_type: str | None = None)");
  module.def<instance_heartbeat>(
      "prepare_instance_heartbeat(*, context: ContributorSourceContext, heartbeat_source_id: str, "
      "heartbeat_bucket_utc: str, worker_state: str, restart_count: int, "
      "uptime_seconds: float | None)");
  module.def<uploader_health>(
      "prepare_uploader_health(*, context: ContributorSourceContext, health_source_id: str, "
      "observed_at_utc: str, values: Mapping[str, Any])");
}

}  // namespace velkardune::wrenfold
