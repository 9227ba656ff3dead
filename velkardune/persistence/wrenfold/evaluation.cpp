// One finished evaluation as a bundle: its completion, then a usage event for each function and
// each feature that the candidate uses.
#include "common/utc_time.h"
#include "velkardune/persistence/wrenfold/adapters.h"
#include "velkardune/persistence/wrenfold/constants.h"
#include "velkardune/persistence/wrenfold/evaluation_terms.h"
#include "velkardune/persistence/wrenfold/forms.h"
#include "velkardune/persistence/wrenfold/identifiers.h"
#include "velkardune/persistence/wrenfold/source_event.h"
#include "velkardune/persistence/wrenfold/statistics.h"

namespace velkardune::wrenfold {
namespace {

Object distinct_sorted_texts(Handle values) {
  return sorted(to_frozenset(map_to_list(values, text_form)));
}

Object completion_payload(const Arguments& args, Handle graph_id, Handle correlation) {
  const Handle stats = args["stats"_k];
  const Handle details = args["detailed_verdicts"_k];
  const Handle elapsed = args["elapsed_seconds"_k];
  Object payload = dict_of({
      {"product_type"_k, args["product_type"_k]},
      {"graph_id"_k, graph_id},
      {"graph"_k, to_dict(args["graph"_k])},
      {"source"_k, text_form(args["source"_k])},
      {"tree_depth"_k, integer_form(args["tree_depth"_k])},
      {"rotation_families"_k, distinct_sorted_texts(args["rotation_families"_k])},
      {"metaparameters"_k, to_dict(args["metaparameters"_k])},
      {"per_column_statistics"_k, unless_none(args["per_column_statistics"_k], to_dict)},
      {"detailed_verdicts"_k, truth(details) ? to_dict(details) : dict_of()},
      pool_entry(args["product_type"_k], args["pool_name"_k]),
      {"spindlecote"_k, text_form(args["spindlecote"_k])},
      {"passed"_k, truth(args["passed"_k])},
      {"submitted"_k, truth(args["submitted"_k])},
      {"elapsed_seconds"_k, truth(elapsed) ? duration(elapsed) : 0.0},
      {"failure_classification"_k, by_name<failure_classification>({args["failure_reason"_k]})},
      {"rejection_code"_k, optional_text(args["rejection_code"_k])},
      {"summary_statistics"_k,
       by_name<evaluation_statistics>({stats, args["is_correlation"_k], args["is_pnl_mi"_k]})},
      {"liquidity_metrics"_k,
       by_name<numeric_mapping>(
           {by_name<statistic>({stats, "liquidity_metrics"_k}), "liquidity_metrics"_k})},
      {"is_correlation"_k, by_name<finite_number>({args["is_correlation"_k]})},
      {"agent_is_correlation"_k, by_name<finite_number>({correlation})},
      {"is_pnl_mi"_k, by_name<finite_number>({args["is_pnl_mi"_k]})},
      {"agent_is_pnl_mi"_k, by_name<finite_number>({args["agent_is_pnl_mi"_k]})},
      {"verdicts"_k,
       by_name<verdict_records>(
           {args["verdicts"_k], to_object(truth(args["passed"_k])), args["rejection_code"_k]})},
  });
  if (is_strategy(args["product_type"_k])) {
    set_item(payload, "signal_pool_name"_k, unless_none(args["signal_pool_name"_k], text_form));
    set_item(payload, "referenced_signal_ids"_k,
             map_to_list(truthy_or(args["referenced_signal_ids"_k], tuple_of()), text_form));
  }
  return payload;
}

Object describe_function(Handle name, const Attribution& taxonomy, Handle product_type,
                         Handle graph_id) {
  return dict_of({
      {"function_id"_k, name},
      {"display_label"_k, name},
      {"rotation_family"_k, taxonomy.family},
      {"function_family"_k, taxonomy.family},
      {"function_sub_family"_k, taxonomy.sub_family},
      {"function_family_id"_k, taxonomy.family_id},
      {"function_sub_family_id"_k, taxonomy.sub_family_id},
      {"product_type"_k, product_type},
      {"graph_id"_k, graph_id},
  });
}

Object describe_feature(Handle name, const Attribution& taxonomy, Handle product_type,
                        Handle graph_id) {
  return dict_of({
      {"feature_id"_k, name},
      {"display_label"_k, name},
      {"feature_family"_k, taxonomy.family},
      {"feature_sub_family"_k, taxonomy.sub_family},
      {"feature_family_id"_k, taxonomy.family_id},
      {"feature_sub_family_id"_k, taxonomy.sub_family_id},
      {"product_type"_k, product_type},
      {"graph_id"_k, graph_id},
  });
}

struct Usage {
  Key kind;
  Key event_type;
  Key names_parameter;
  Key families_parameter;
  Key no_family;
  Key no_sub_family;
  Object (*describe)(Handle name, const Attribution& taxonomy, Handle product_type,
                     Handle graph_id);
};

constexpr Usage kUsages[] = {
    {"function"_k, "function_usage"_k, "functions"_k, "function_families"_k, kNoFunctionFamily,
     kNoFunctionSubFamily, describe_function},
    {"feature"_k, "feature_usage"_k, "features"_k, "feature_families"_k, kNoFeatureFamily,
     kNoFeatureSubFamily, describe_feature},
};

// A usage event has the context, the time and the lineage of the completion.
SourceEvent usage_event(const Arguments& args, const SourceEvent& completion, Handle graph_id,
                        const Usage& usage, Handle name) {
  const auto [family, sub_family, family_id, sub_family_id] =
      unpack<4>(by_name<taxonomy>({args[usage.families_parameter], name, global(usage.no_family),
                                   global(usage.no_sub_family)}));
  SourceEvent event = completion;
  event.event_type = usage.event_type;
  event.source_record_id =
      by_name<stable_source_id>({completion.source_record_id, usage.kind, name});
  event.semantic_revision = "relation"_k;
  event.payload = usage.describe(name, {family, sub_family, family_id, sub_family_id},
                                 args["product_type"_k], graph_id);
  return event;
}

Key completion_type(Handle product_type) {
  if (equal(product_type, "signal"_k)) return "signal_evaluation_completed"_k;
  if (is_strategy(product_type)) return "strategy_evaluation_completed"_k;
  raise(PyExc_ValueError, "product_type must be signal or strategy");
}

Object evaluation_bundle(const Arguments& args) {
  const Key event_type = completion_type(args["product_type"_k]);
  const Object correlation = agent_correlation(args["stats"_k]);
  const Object graph_id = by_name<graph_identity>({args["graph"_k]});
  const Object payload = completion_payload(args, graph_id, correlation);
  const Handle given_time = args["occurred_at_utc"_k];
  const Object occurred_at_utc =
      truth(given_time) ? borrow(given_time) : by_name<event_time_text>();
  const SourceEvent completion{
      .context = args["context"_k],
      .event_type = event_type,
      .source_record_id = args["evaluation_source_id"_k],
      .occurred_at_utc = occurred_at_utc,
      .payload = payload,
      .semantic_revision = "terminal"_k,
      .lineage = dict_of({{"evaluation_id"_k, args["evaluation_source_id"_k]},
                          {"era_number"_k, integer_form(args["era_number"_k])}}),
  };

  MetadataModel metadata;
  const Object events = list_of({prepare(completion, &metadata)});
  for (const Usage& usage : kUsages) {
    for (const Object& name : elements_of(distinct_sorted_texts(args[usage.names_parameter]))) {
      append(events, prepare(usage_event(args, completion, graph_id, usage, name), &metadata));
    }
  }
  return to_tuple(events);
}

}  // namespace

void add_evaluation_adapter(const Module& module) {
  module.def<evaluation_bundle>(
      "prepare_evaluation_bundle(*, context: ContributorSourceContext, evaluation_source_id: str, "
      "product_type: str, graph: Mapping[str, Any], metaparameters: Mapping[str, Any], "
      "per_column_statistics: Mapping[str, Any] | None, stats: object, source: str, "
      "tree_depth: int, rotation_families: Sequence[str], is_correlation: float | None, "
      "is_pnl_mi: float | None, agent_is_pnl_mi: float | None, era_number: int, pool_name: object, "
      "spindlecote: str, passed: bool, submitted: bool, elapsed_seconds: float | None, "
      "rejection_code: str | None, failure_reason: str | None, "
      "referenced_signal_ids: Sequence[object] | None, signal_pool_name: object | None, "
      "functions: Sequence[str], features: Sequence[str], "
      "function_families: Mapping[str, Sequence[object]] | None, "
      "feature_families: Mapping[str, Sequence[object]] | None, "
      "verdicts: Sequence[Mapping[str, Any]] | None = None, "
      "detailed_verdicts: Mapping[str, Any] | None = None, "
      "occurred_at_utc: str | None = None) -> tuple[object, ...]");
}

}  // namespace velkardune::wrenfold
