// The names of the module's collaborators, constants and tables. Operations read them with `global`
// when they run, so a host may replace any of them.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

// From `contributor_events`.
inline constexpr Key kCanonicalStatistics = "_SUMMARY_STATISTICS_FIELDS"_k;
inline constexpr Key kDeriveTransitionId = "derive_submission_transition_id"_k;
inline constexpr Key kPrepareContributorEvent = "prepare_contributor_event"_k;

// What the metadata of every event is made from.
inline constexpr Key kEventIdNamespace = "_EVENT_ID_NAMESPACE"_k;
inline constexpr Key kEventSchemaVersion = "_EVENT_SCHEMA_VERSION"_k;
inline constexpr Key kTaxonomyVersion = "_TAXONOMY_VERSION"_k;
inline constexpr Key kStatusVocabularyVersion = "_STATUS_VOCABULARY_VERSION"_k;
inline constexpr Key kProducerVersion = "_PRODUCER_VERSION"_k;
inline constexpr Key kSourceRecordTypes = "_SOURCE_RECORD_TYPE_BY_EVENT"_k;

// The taxonomy ids of what no family table names.
inline constexpr Key kNoFunctionFamily = "_UNATTRIBUTED_FUNCTION_FAMILY_ID"_k;
inline constexpr Key kNoFunctionSubFamily = "_UNATTRIBUTED_FUNCTION_SUB_FAMILY_ID"_k;
inline constexpr Key kNoFeatureFamily = "_UNATTRIBUTED_FEATURE_FAMILY_ID"_k;
inline constexpr Key kNoFeatureSubFamily = "_UNATTRIBUTED_FEATURE_SUB_FAMILY_ID"_k;

// Which statistic keys each kind of source may hand in.
inline constexpr Key kLocalRenames = "_LOCAL_SUMMARY_STATISTIC_RENAMES"_k;
inline constexpr Key kRetiredStatistics = "_RETIRED_SUMMARY_STATISTIC_REPLACEMENTS"_k;
inline constexpr Key kLocalIgnores = "_LOCAL_SUMMARY_STATISTIC_IGNORES"_k;
inline constexpr Key kLocalCaptureFields = "_LOCAL_SUMMARY_STATISTIC_CAPTURE_FIELDS"_k;
inline constexpr Key kEvaluationRenames = "_EVALUATION_SUMMARY_STATISTIC_RENAMES"_k;
inline constexpr Key kEvaluationIgnores = "_EVALUATION_SUMMARY_STATISTIC_IGNORES"_k;
inline constexpr Key kRetiredSubmissionStatistics = "_RETIRED_SUBMISSION_STATISTIC_REPLACEMENTS"_k;

void add_constants(const Module& module);

}  // namespace velkardune::wrenfold
