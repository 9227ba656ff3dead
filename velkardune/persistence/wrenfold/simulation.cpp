// The life of one local simulation: each change of its state, and its end.
#include "velkardune/persistence/wrenfold/adapters.h"
#include "velkardune/persistence/wrenfold/constants.h"
#include "velkardune/persistence/wrenfold/forms.h"
#include "velkardune/persistence/wrenfold/identifiers.h"
#include "velkardune/persistence/wrenfold/source_event.h"
#include "velkardune/persistence/wrenfold/statistics.h"

namespace velkardune::wrenfold {
namespace {

// Shared by both adapters, so both signatures must declare the four names that are read here. The
// result is merged into the event's metadata.
Object simulation_lineage(const Arguments& args) {
  Object lineage = dict_of({{"simulation_id"_k, text_form(args["simulation_id"_k])}});
  // An unknown id is left out and does not appear as None. The test is for None alone, so era
  // number 0 is kept.
  const auto add_if_known = [&](Key name, auto form) {
    if (!args[name].is_none()) set_item(lineage, name, form(args[name]));
  };
  add_if_known("evaluation_id"_k, text_form);
  add_if_known("market_id"_k, text_form);
  add_if_known("era_number"_k, integer_form);
  return lineage;
}

// The revision names the state, so each state of a simulation has its own event id, while a repeat
// of the same state has the same id even at another time. The source record id is taken back from
// the lineage, so both hold the same text.
Object simulation_lifecycle(const Arguments& args) {
  const Object lineage = simulation_lineage(args);
  // Blank texts are treated in two ways: an empty pool name stays an empty text, since
  // `unless_none` tests for None alone, while an empty `spindlecote` or `frequency` becomes None.
  // The graph travels whole beside its digest, and both are taken from the same argument.
  return prepare({
      .context = args["context"_k],
      .event_type = "simulation_lifecycle_changed"_k,
      .source_record_id = item(lineage, "simulation_id"_k),
      .occurred_at_utc = args["changed_at_utc"_k],
      .payload = dict_of({
          {"lifecycle_state"_k, text_form(args["lifecycle_state"_k])},
          {"changed_at_utc"_k, args["changed_at_utc"_k]},
          {"graph_id"_k, by_name<graph_identity>({args["graph"_k]})},
          {"graph"_k, to_dict(args["graph"_k])},
          {"resolved_config"_k, to_dict(args["resolved_config"_k])},
          {"signal_pool_name"_k, unless_none(args["pool_name"_k], text_form)},
          {"spindlecote"_k, optional_text(args["spindlecote"_k])},
          {"frequency"_k, optional_text(args["frequency"_k])},
          {"failure_classification"_k, args["failure_classification"_k]},
      }),
      .semantic_revision = concat({"lifecycle:", formatted(args["lifecycle_state"_k])}),
      .lineage = lineage,
  });
}

// Every end of a simulation is a `simulation_completed` event, also one that did not succeed. A
// status of "failed" gives `completed` False and the revision "terminal:failed", so its event id
// differs from that of "terminal:completed".
Object simulation_terminal(const Arguments& args) {
  const Object lineage = simulation_lineage(args);
  const Handle status = args["terminal_status"_k];
  // These statistics must be in the event dialect already: nothing is renamed or ignored.
  const Handle stats = args["summary_statistics"_k];
  // The result is not used: the call is there to raise on keys that do not belong, before the
  // statistics are read and an event is made.
  by_name<validate_statistic_keys>({stats, dict_of(), frozenset_of(), global(kLocalCaptureFields)});
  // Of the summary statistics, just these two results enter the payload.
  const auto [expression_seconds, per_column] =
      unpack_pair(by_name<simulation_statistics>({stats}));
  // The elapsed time is at least zero, with NaN as zero, but has no upper limit, unlike the ages
  // of the operational events.
  return prepare({
      .context = args["context"_k],
      .event_type = "simulation_completed"_k,
      .source_record_id = item(lineage, "simulation_id"_k),
      .occurred_at_utc = args["completed_at_utc"_k],
      .payload = dict_of({
          {"completed"_k, equal(status, "completed"_k)},
          {"elapsed_seconds"_k, duration(args["elapsed_seconds"_k])},
          {"terminal_status"_k, status},
          {"graph"_k, to_dict(args["graph"_k])},
          {"resolved_config"_k, to_dict(args["resolved_config"_k])},
          {"failure_classification"_k, args["failure_classification"_k]},
          {"expression_elapsed_seconds"_k, expression_seconds},
          {"per_column_statistics"_k, per_column},
      }),
      .semantic_revision = concat({"terminal:", formatted(status)}),
      .lineage = lineage,
  });
}

}  // namespace

// The lifecycle adapter lets the evaluation id and the failure class be omitted. The terminal one
// has no defaults, so its caller must pass even an unknown value, as None.
void add_simulation_adapters(const Module& module) {
  module.def<simulation_lifecycle>(
      "prepare_simulation_lifecycle(*, context: ContributorSourceContext, simulation_id: str, "
      "graph: Mapping[str, Any], resolved_config: Mapping[str, Any], lifecycle_state: str, "
      "changed_at_utc: str, pool_name: object | None, spindlecote: object | None, "
      "frequency: object | None, era_number: int | None, market_id: object | None, "
      "evaluation_id: object | None = None, failure_classification: str | None = None)");
  module.def<simulation_terminal>(
      "prepare_simulation_terminal(*, context: ContributorSourceContext, simulation_id: str, "
      "completed_at_utc: str, terminal_status: str, graph: Mapping[str, Any], "
      "resolved_config: Mapping[str, Any], elapsed_seconds: float, "
      "summary_statistics: Mapping[str, Any] | None, era_number: int | None, "
      "market_id: object | None, evaluation_id: object | None, "
      "failure_classification: str | None)");
}

}  // namespace velkardune::wrenfold
