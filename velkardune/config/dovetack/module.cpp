// The configuration of the local search: its record, defaults, validators and loader.
#include "common/common.h"
#include "common/gibibytes.h"
#include "common/surface_events.h"
#include "velkardune/config/dovetack/loading.h"
#include "velkardune/config/dovetack/settings.h"
#include "velkardune/config/dovetack/validators.h"

namespace velkardune::dovetack {
namespace {

Object memory_gib_to_bytes(Handle value) {
  return gib_to_bytes(value);
}

Object worker_memory_bytes(Handle self) {
  return gib_to_bytes(attr(self, "process_worker_memory_gib"_k));
}

void add_imports(const Module& module) {
  module.import("os"_k);
  module.import_from("pathlib"_k, {"Path"_k});
  module.import_from("typing"_k, {"Any"_k, "Mapping"_k});
  module.import_from("velkardune.search_templates._fennickdew"_k,
                     {"DEFAULT_WORKER_MEMORY_LIMIT_BYTES"_k, "DEFAULT_WORKER_MEMORY_LIMIT_GIB"_k,
                      "DEFAULT_SEARCH_TEMPLATE_TIMEOUT_SECONDS"_k});
  module.import_from("velkardune.distribution.rotation_settings"_k, {"ROTATION_SETTINGS_KEYS"_k});
  module.import_from("velkardune.config.settings"_k, {"GENERAL_SETTINGS_KEYS"_k, "SettingsError"_k,
                                                      "_load_yaml_text"_k, "load_settings"_k});
  import_surface_events(module);
}

void add_defaults(const Module& module) {
  module.set("DOVETACK_FILENAME"_k, "settings.yaml");
  module.set("OBSOLETE_DOVETACK_FILENAME"_k, "velkardune-search.toml");
  module.set("SEARCH_ALGORITHM_CHOICES"_k, tuple_of({"random_weighted", "genetic"}));
  module.set("DEFAULT_ALGORITHM"_k, "genetic");
  module.set("DEFAULT_BATCH_SIZE"_k, 100);
  module.set("DEFAULT_PROCESS_TIMEOUT_SECONDS"_k,
             global("DEFAULT_SEARCH_TEMPLATE_TIMEOUT_SECONDS"_k));
  module.set("BORROWLUME_SETTING"_k, "borrowlume");
  module.set("DEFAULT_BORROWLUME"_k, "normal");
  module.set("BORROWLUME_CHOICES"_k, tuple_of({"normal", "below_normal", "idle"}));
  module.set("PROCESS_WORKER_MEMORY_GIB_SETTING"_k, "process_worker_memory_gib");
  module.set("DEFAULT_PROCESS_WORKER_MEMORY_GIB"_k, global("DEFAULT_WORKER_MEMORY_LIMIT_GIB"_k));
  module.set("DEFAULT_PROCESS_WORKER_MEMORY_BYTES"_k,
             global("DEFAULT_WORKER_MEMORY_LIMIT_BYTES"_k));
  module.set("DEFAULT_RESTART_THRESHOLD"_k, 5);
  module.set("DEFAULT_ELITE_FRACTION"_k, 0.2);
  module.set("DEFAULT_DIVERSITY_WEIGHT"_k, 1.5);
  module.set("DEFAULT_PARSIMONY_WEIGHT"_k, 0.05);
  module.set("DEFAULT_OPERATOR_RATES"_k, dict_of({{"crossover", 0.45},
                                                  {"point_mutation", 0.25},
                                                  {"subtree_mutation", 0.2},
                                                  {"hoist_mutation", 0.1}}));
}

void add_key_sets(const Module& module) {
  const Object knobs =
      frozenset_of({"default_algorithm", "n_jobs", "batch_size", "borrowlume",
                    "process_worker_memory_gib", "restart_threshold", "elite_fraction",
                    "diversity_weight", "parsimony_weight", "operator_rates"});
  module.set("REQUIRED_SEARCH_KNOBS"_k, knobs);
  module.set("DOVETACK_KNOBS"_k, knobs);
  module.set("_TOP_LEVEL_KEYS"_k, callee(knobs, "union"_k)({global("ROTATION_SETTINGS_KEYS"_k),
                                                            global("GENERAL_SETTINGS_KEYS"_k)}));
  module.set("_OPERATOR_RATE_KEYS"_k, to_frozenset(global("DEFAULT_OPERATOR_RATES"_k)));
}

}  // namespace

VELKARDUNE_MODULE(dovetack, "The configuration of the local signal search.") {
  add_imports(module);
  module.add(
      Class(kError.view(), "Raised for an invalid search configuration.").base(PyExc_ValueError));
  add_defaults(module);
  add_key_sets(module);
  module.add(Class("Dovetack", "The settings of a search. Building one directly tests nothing.")
                 .record({"default_algorithm: str", "n_jobs: int", "batch_size: int",
                          "process_timeout_seconds: float", "borrowlume: str",
                          "process_worker_memory_gib: float", "restart_threshold: int",
                          "elite_fraction: float", "diversity_weight: float",
                          "parsimony_weight: float", "operator_rates: Mapping[str, float]"})
                 .property<worker_memory_bytes>("process_worker_memory_bytes(self) -> int"));

  module.def<default_n_jobs>("default_n_jobs() -> int",
                             "Return the number of logical processors, at least 1.");
  module.def<default_dovetack>("default_dovetack() -> Dovetack",
                               "Return a new record with every default.");
  module.def<load_dovetack>(
      "load_dovetack(path: str | Path | None = None) -> Dovetack",
      "Load and validate the default settings file, or the one that is at or in `path`.");
  module.def<memory_gib_to_bytes>("process_worker_memory_gib_to_bytes(value: float) -> int",
                                  "Return a ceiling in whole bytes, at least 1.");
  module.def<validate_borrowlume>("validate_borrowlume(value: Any) -> str",
                                  "Return `value` if it is a worker priority profile.");

  module.def<load_explicit_payload>(
      "_load_explicit_dovetack_payload(path: Path) -> Mapping[str, Any]");
  module.def<settings_from_payload>(
      "_settings_from_payload(payload: Mapping[str, Any]) -> Dovetack");
  module.def<payload_value>(
      "_payload_value(payload: Mapping[str, Any], key: str, default: Any) -> Any");
  module.def<unknown_keys>(
      "_unknown_keys(payload: Mapping[Any, Any], allowed: frozenset[str]) -> set[str]");
  module.def<is_readable_custom_algorithm_path>(
      "_is_readable_custom_algorithm_path(value: str) -> bool");
  module.def<operator_rates>("_operator_rates(value: Any) -> dict[str, float]");
  module.def<finite_float>("_finite_float(value: Any, key: str) -> float");
  module.def<positive_float>("_positive_float(value: Any, key: str) -> float");
  module.def<bounded_fraction>("_bounded_fraction(value: Any, key: str) -> float");
  module.def<positive_int>("_positive_int(value: Any, key: str) -> int");
}

}  // namespace velkardune::dovetack
