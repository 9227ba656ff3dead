// Records that the client's projection of the simulation data contract differs from the server's.
#include "common/common.h"
#include "velkardune/simulation/gannetry/mismatch.h"
#include "velkardune/simulation/gannetry/telemetry.h"

namespace velkardune::gannetry {

VELKARDUNE_MODULE(gannetry, "Projection-mismatch telemetry of the simulation data contract.") {
  // The constructor of the telemetry class names `time.time_ns` as its default clock.
  module.import("time"_k);
  module.import_from("typing"_k, {"Any"_k, "Callable"_k, "Iterable"_k, "Mapping"_k});
  // `Severity` and `TelemetryRuntime` are looked up among the module's globals whenever a default
  // runtime is made, a call site registered or a warning sent, so they must stay here under these
  // names.
  module.import_from("velkardune.telemetry.sdk"_k,
                     {"AnomalyRecord"_k, "Severity"_k, "TelemetryRuntime"_k});

  // Read back when a telemetry object registers its call site. The list covers the fixed tags
  // only; tags for shape axes vary with the projection and are not declared.
  module.set("_TAG_KEYS"_k, fixed_tag_keys());
  module.set("_PARENT_HOME"_k, "src.data_platform.era_data_vault.simulation_data_contract");
  module.set("_CALL_SITE_NAME"_k, "simulation_contract.projection_mismatch");

  module.add(telemetry_class());
  // None marks the instance as not made yet. The global has to exist before `default_telemetry`
  // reads it, and importing the module thus creates no runtime.
  module.set(kDefaultTelemetry, none());
  module.def<default_telemetry>("default_simulation_gannetry() -> SimulationContractSdkTelemetry",
                                "Return the process-wide instance, which is made on first use.");
  // Called without a runtime, this still replaces the instance, with one on a newly made default
  // runtime.
  module.def<configure_default>(
      "configure_simulation_gannetry(runtime: TelemetryRuntime | None = None) "
      "-> SimulationContractSdkTelemetry",
      "Replace the process-wide instance with one on this runtime, and return it.");
  module.def<record_on_default>(
      "record_projection_mismatch(*, data: Mapping[str, Any], projection: Any, "
      "mismatches: Iterable[str], epoch_ns: int | None = None) -> bool",
      "Record one warning through the process-wide instance.");

  // The helpers from here on work without a telemetry object and record nothing.
  module.def<reason_code_of>("projection_mismatch_reason(mismatches: Iterable[str]) -> str",
                             "Return the reason code that classifies the mismatch texts.");
  module.def<fingerprint_of>("projection_hash(projection: Any) -> str",
                             "Return the short fingerprint of a mapping, else 'none'.");
  module.def<tags_of>(
      "_tags(*, data: Mapping[str, Any], projection: Any, reason_code: str) -> dict[str, str]");
  module.def<version_of>("_projection_version(projection: Any) -> str");
  module.def<shape_axes_of>(
      "_projection_shape_axes(projection: Any, shape_key: Any) -> tuple[str, ...]");
  module.def<json_safe>("_json_safe(value: Any) -> Any");
  module.def<bounded_text>("_bounded_text(value: Any, max_len: int = 96) -> str");

  // A star import takes just these six names; the underscored helpers and the imported modules
  // remain reachable as attributes.
  module.set("__all__"_k,
             list_of({"SimulationContractSdkTelemetry", "configure_simulation_gannetry",
                      "default_simulation_gannetry", "projection_hash",
                      "projection_mismatch_reason", "record_projection_mismatch"}));
}

}  // namespace velkardune::gannetry
