#include "velkardune/persistence/wrenfold/constants.h"

namespace velkardune::wrenfold {
namespace {

void add_versions(const Module& module) {
  module.set(kEventIdNamespace,
             callee(global("uuid"_k), "UUID"_k)({"708c0223-4a7d-4ffc-bb32-ad35b860b9f3"}));
  module.set(kEventSchemaVersion, 2);
  module.set(kTaxonomyVersion, "velkardune-contributor-taxonomy.v1");
  module.set(kStatusVocabularyVersion, "velkardune-contributor-status.v1");
  module.set(kProducerVersion, "velkardune-library-contributor-capture.v2");
}

void add_unattributed_ids(const Module& module) {
  module.set(kNoFunctionFamily, "velkardune:taxonomy:v1:function-family:unattributed");
  module.set(kNoFunctionSubFamily, "velkardune:taxonomy:v1:function-sub-family:unattributed");
  module.set(kNoFeatureFamily, "velkardune:taxonomy:v1:feature-family:unattributed");
  module.set(kNoFeatureSubFamily, "velkardune:taxonomy:v1:feature-sub-family:unattributed");
}

void add_event_types(const Module& module) {
  const Object record_types = dict_of({
      {"instance_registered", "instance"},
      {"instance_heartbeat", "instance"},
      {"worker_lifecycle_changed", "worker"},
      {"simulation_lifecycle_changed", "simulation"},
      {"simulation_completed", "simulation"},
      {"signal_evaluation_completed", "signal_evaluation"},
      {"strategy_evaluation_completed", "strategy_evaluation"},
      {"function_usage", "evaluation"},
      {"feature_usage", "evaluation"},
      {"submission_queued", "submission"},
      {"submission_attempted", "submission_attempt"},
      {"submission_status_changed", "submission"},
      {"submission_finalized", "submission"},
      {"retry_scheduled", "submission_retry"},
      {"retry_exhausted", "submission_retry"},
      {"search_run_completed", "search_run"},
      {"uploader_health", "uploader"},
      {"data_unavailable", "data_readiness"},
      {"data_ready", "data_readiness"},
  });
  module.set(kSourceRecordTypes, record_types);
  module.set("CONTRIBUTOR_SOURCE_EVENT_TYPES"_k, to_frozenset(record_types));
}

void add_statistic_tables(const Module& module) {
  module.set(kLocalRenames, dict_of({{"is_sharpe", "sharpe"},
                                     {"is_returns_pct", "annualized_returns"},
                                     {"is_turnover_pct", "turnover"},
                                     {"max_drawdown_pct", "drawdown"},
                                     {"is_correlation", "is_correlation"}}));
  module.set(kRetiredStatistics, dict_of({{"returns", "annualized_returns"},
                                          {"max_drawdown", "drawdown"},
                                          {"correlation", "agent_is_correlation"},
                                          {"agent_correlation", "agent_is_correlation"}}));
  module.set(kLocalIgnores, frozenset_of({"passed", "rejection_reason", "failure_reason",
                                          "failure_detail", "stats_verdict", "correlation_verdict",
                                          "mi_verdict", "_threshold_checks", "_logs"}));
  module.set(kLocalCaptureFields, frozenset_of({"_expression_elapsed_seconds", "_custom_stats"}));
  module.set(kEvaluationRenames,
             dict_of({{"returns", "annualized_returns"}, {"correlation", "agent_is_correlation"}}));
  module.set(kEvaluationIgnores, frozenset_of({"liquidity_metrics", "custom_stats"}));
  module.set(kRetiredSubmissionStatistics, dict_of({{"is_sharpe", "sharpe"}}));
}

}  // namespace

void add_constants(const Module& module) {
  add_versions(module);
  add_unattributed_ids(module);
  add_event_types(module);
  add_statistic_tables(module);
}

}  // namespace velkardune::wrenfold
