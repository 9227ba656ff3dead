// Finds the contributor's approval. Nothing is cached: every call reads the files again.
#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

Object candidate_artifacts(Handle data_dir) {
  const Object candidates = list_of();
  const Object configured = setting(global("_VQ_APPROVAL_ARTIFACT_SETTING"_k));
  if (truth(configured)) append(candidates, path_below(data_dir, text_form(configured)));
  for (const Object& name : elements_of(global("_VQ_APPROVAL_FILENAMES"_k))) {
    append(candidates, path_below(data_dir, name));
  }
  return to_tuple(candidates);
}

// One byte past the bound is enough for the reader to refuse a file that is too large, and a
// mistaken path such as /dev/zero is not read for ever.
Object read_at_most(Handle path, Handle maximum) {
  return or_none(with(callee(path, "open"_k)({"rb"_k}),
                      [&](Handle file) { return callee(file, "read"_k)({add(maximum, 1)}); }));
}

Object read_approval(Handle path) {
  const Object maximum = global("MAX_MANIFEST_BYTES"_k);
  try {
    return callee(global("strict_json_object"_k))(
        {read_at_most(path, maximum), {"maximum"_k, maximum}});
  } catch (const Error& error) {
    const Except handling(error, {PyExc_OSError, global("ReceiptTrustValidationError"_k)});
    fail_from(error.exception(), "contributor event approval artifact is unreadable");
  }
}

Object opted_out(Handle data_dir) {
  return attr(callee(global("load_rotation_settings"_k))({data_dir}),
              "contributor_stats_upload_opt_out"_k);
}

Object consent_gate(Handle data_dir) {
  const Object candidates = callee(global("_candidate_vq_approval_artifacts"_k))({data_dir});
  for (const Object& path : elements_of(candidates)) {
    if (!truth(callee(path, "exists"_k)())) continue;
    const Object approval = read_approval(path);
    if (!contains(approval, "event_protocol_version"_k)) continue;

    const Object consent =
        callee(global("validate_contributor_event_approval_payload"_k))({approval});
    return callee(global("ContributorEventConsentGate"_k))(
        {consent, {"opted_out"_k, closure<opted_out>("opted_out()", {data_dir})}});
  }
  return none();
}

}  // namespace

void add_consent(const Module& module) {
  module.def<candidate_artifacts>(
      "_candidate_vq_approval_artifacts(data_dir: str) -> tuple[Path, ...]");
  module.def<consent_gate>(
      "contributor_event_consent_gate(data_dir: str) -> ContributorEventConsentGate | None",
      "Load the exact contributor-event consent boundary.");
}

}  // namespace velkardune::plovercast
