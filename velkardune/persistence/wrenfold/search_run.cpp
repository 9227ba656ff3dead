// One finished search run. Of its determinism metadata only the digest travels.
#include "velkardune/persistence/wrenfold/adapters.h"
#include "velkardune/persistence/wrenfold/identifiers.h"
#include "velkardune/persistence/wrenfold/source_event.h"

namespace velkardune::wrenfold {
namespace {

// The digest is taken of the metadata's text form, not of canonical JSON as in `graph_identity`,
// so metadata that is written differently gives another digest.
Object search_run_payload(Handle values) {
  const Object digest = text_digest(item(values, "determinism_metadata"_k));
  // `get` makes a missing seed and a None seed the same case, which is refused below. The test is
  // for None and not for truth, so a seed of 0 is accepted.
  const Object seed = get(values, "seed"_k);
  if (seed.is_none()) {
    raise(PyExc_ValueError, "contributor search-run capture requires a deterministic seed");
  }
  // For entries whose key is the same in `values` and in the payload. `improvement_round_count` is
  // written out below because it travels as `improvement_rounds`.
  const auto figure = [&](Key name, auto form) { return Entry(name, form(item(values, name))); };
  return dict_of({
      figure("batch_size"_k, integer_form),
      figure("process_count"_k, integer_form),
      figure("candidate_count"_k, integer_form),
      figure("generated_graph_count"_k, integer_form),
      figure("unique_graph_count"_k, integer_form),
      figure("duplicate_graph_count"_k, integer_form),
      figure("unique_ratio"_k, float_form),
      {"seed"_k, integer_form(seed)},
      {"improvement_rounds"_k, integer_form(item(values, "improvement_round_count"_k))},
      figure("terminal_reason"_k, text_form),
      figure("failure_count"_k, integer_form),
      figure("elapsed_simulation_seconds"_k, float_form),
      {"determinism_version"_k, "search-run-determinism.v1"_k},
      {"determinism_digest"_k, digest},
  });
}

// With a constant revision, one run id has one completion event id for an instance, whatever the
// figures are. The id also goes into the lineage, as it was given, while the metadata's
// `source_record_id` holds its text form.
Object search_run_completed(Handle context, Handle search_run_id, Handle occurred_at_utc,
                            Handle values) {
  return prepare({
      .context = context,
      .event_type = "search_run_completed"_k,
      .source_record_id = search_run_id,
      .occurred_at_utc = occurred_at_utc,
      .payload = search_run_payload(values),
      .semantic_revision = "terminal"_k,
      .lineage = dict_of({{"search_run_id"_k, search_run_id}}),
  });
}

}  // namespace

void add_search_run_adapter(const Module& module) {
  module.def<search_run_completed>(
      "prepare_search_run_completed(*, context: ContributorSourceContext, search_run_id: str, "
      "occurred_at_utc: str, values: Mapping[str, Any])");
}

}  // namespace velkardune::wrenfold
