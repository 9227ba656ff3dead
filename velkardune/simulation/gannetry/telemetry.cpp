/*
 * Wraps a telemetry runtime in a Python class that reports each projection mismatch as one
 * warning. Construction stores the runtime, the clock and the registered call site on the object;
 * recording reads them back, gets the reason code and tags from the mismatch helpers and calls the
 * runtime's `warn`. The other methods forward to the runtime. A process-wide instance lives in a
 * module global, and the functions at the end make it, replace it or record through it.
 */
#include "velkardune/simulation/gannetry/telemetry.h"

#include "common/common.h"
#include "velkardune/simulation/gannetry/mismatch.h"

namespace velkardune::gannetry {
namespace {

constexpr Key kTelemetry = "SimulationContractSdkTelemetry"_k;

Object warning_severity() {
  return attr(global("Severity"_k), "WARN"_k);
}

// Runs anew for each telemetry object that is built without a runtime.
Object default_runtime() {
  return callee(global("TelemetryRuntime"_k))(
      {{"component"_k, "velkardune_sdk"_k}, {"lanes"_k, 1}, {"ring_capacity"_k, 128}});
}

// The placeholders of the message template are names of tags that `tags_of` sets, so renaming a
// tag there means changing the template too.
Object register_call_site(Handle runtime) {
  return callee(runtime, "register_call_site"_k)(
      {{"name"_k, global("_CALL_SITE_NAME"_k)},
       {"description"_k,
        "Velkardune SDK observed a local/server simulation-contract projection mismatch."_k},
       {"message_template"_k,
        "simulation contract projection mismatch reason={reason_code} market={market_id} "
        "era={era_number} hash={projection_hash}"_k},
       {"value_unit"_k, "mismatches"_k},
       {"severity_default"_k, warning_severity()},
       {"file"_k, global("__file__"_k)},
       {"line"_k, 47},  // A fixed label of the site, not a place in this file.
       {"tag_keys"_k, global("_TAG_KEYS"_k)}});
}

Object runtime_of(Handle self) {
  return attr(self, "runtime"_k);
}

void initialise(Handle self, Handle runtime, Handle clock_ns) {
  // Any falsy runtime, not just None, is replaced by the default one.
  set_attr(self, "runtime"_k, truth(runtime) ? borrow(runtime) : default_runtime());
  set_attr(self, "_clock_ns"_k, clock_ns);
  // Comes after the runtime is stored, because `runtime_of` reads it from the object. An error in
  // registration leaves the constructor, unlike one in `record`.
  set_attr(self, "_projection_mismatch_site"_k, register_call_site(runtime_of(self)));
}

// Bad arguments are the caller's to hear of; a failing clock or runtime only gives False.
Object record(Handle self, Handle data, Handle projection, Handle mismatches, Handle epoch_ns) {
  const Object findings = to_tuple(mismatches);  // An iterator can be read only once.
  const Key reason_code = reason_code_of(findings);
  // Built outside the `try`, so an error from the text form of a caller's value reaches the
  // caller.
  const Object tags = tags_of(data, projection, reason_code);
  try {
    // The clock is asked only when no epoch was given. The conversion is inside the `try`, so a
    // value that cannot become an integer ends in False.
    const Object epoch =
        integer_form(epoch_ns.is_none() ? callee(self, "_clock_ns"_k)() : borrow(epoch_ns));
    // Findings "a" and "b" give "a; b". With no findings the joined text is empty, and the reason
    // code "projection_mismatch" takes its place.
    const Object reason = truthy_or(join("; "_k, map_to_list(findings, text_form)), reason_code);
    // One call sends one warning of value 1.0, however many findings there are.
    return callee(runtime_of(self), "warn"_k)({attr(self, "_projection_mismatch_site"_k),
                                               1.0,
                                               {"epoch_ns"_k, epoch},
                                               {"reason"_k, reason},
                                               {"tags"_k, tags},
                                               {"severity"_k, warning_severity()}});
  } catch (const Error& error) {
    // `KeyboardInterrupt` and `SystemExit` do not derive from `Exception`, the class named here.
    const Except handling(error, PyExc_Exception);
    return to_object(false);
  }
}

Object snapshot_anomalies(Handle self) {
  return callee(runtime_of(self), "snapshot_anomalies"_k)();
}

Object drain_anomalies(Handle self) {
  return callee(runtime_of(self), "drain_anomalies"_k)();
}

Object dropped_count(Handle self) {
  return attr(runtime_of(self), "dropped_count"_k);
}

}  // namespace

Class telemetry_class() {
  // The class takes its name from the key by which `default_telemetry` and `configure_default`
  // look it up among the globals.
  return Class(kTelemetry.view(), "Records projection mismatches in a telemetry runtime.")
      .method<initialise>(
          "__init__(self, runtime: TelemetryRuntime | None = None, *, "
          "clock_ns: Callable[[], int] = time.time_ns) -> None")
      .method<record>(
          "record_projection_mismatch(self, *, data: Mapping[str, Any], projection: Any, "
          "mismatches: Iterable[str], epoch_ns: int | None = None) -> bool",
          "Record one warning. Return the runtime's answer, or False when recording failed.")
      .method<snapshot_anomalies>("snapshot_anomalies(self) -> tuple[AnomalyRecord, ...]")
      .method<drain_anomalies>("drain_anomalies(self) -> list[AnomalyRecord]")
      .property<dropped_count>("dropped_count(self) -> int");
}

Object default_telemetry() {
  if (global(kDefaultTelemetry).is_none()) {
    set_global(kDefaultTelemetry, callee(global(kTelemetry))());
  }
  // Read again instead of kept from above, so the caller gets whichever instance the global holds
  // by now.
  return global(kDefaultTelemetry);
}

Object configure_default(Handle runtime) {
  Object telemetry = callee(global(kTelemetry))({runtime});
  // Code that still holds the earlier instance goes on using the runtime which that one was built
  // with.
  set_global(kDefaultTelemetry, telemetry);
  return telemetry;
}

Object record_on_default(Handle data, Handle projection, Handle mismatches, Handle epoch_ns) {
  // The method takes these arguments by keyword only, hence the names.
  return callee(default_telemetry(), "record_projection_mismatch"_k)({{"data"_k, data},
                                                                      {"projection"_k, projection},
                                                                      {"mismatches"_k, mismatches},
                                                                      {"epoch_ns"_k, epoch_ns}});
}

}  // namespace velkardune::gannetry
