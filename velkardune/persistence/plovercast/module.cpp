// Delivers stored contributor events to the statistics service, for as long as there is consent.
#include "velkardune/persistence/plovercast/module.h"

#include "common/common.h"
#include "common/utc_time.h"

namespace velkardune::plovercast {
namespace {

// The outbox, the backfill worker and the identity module are imported where they are used.
void import_collaborators(const Module& module) {
  for (const Key name : {"base64"_k, "json"_k, "random"_k, "threading"_k, "time"_k, "uuid"_k}) {
    module.import(name);
  }
  module.import_from("collections.abc"_k, {"Mapping"_k});
  module.import_from("concurrent.futures"_k, {"ThreadPoolExecutor"_k});
  module.import_from("datetime"_k, {"datetime"_k, "timedelta"_k});
  module.import_from("pathlib"_k, {"Path"_k});
  module.import("httpx"_k);
  module.import("zstandard"_k);
  module.import_from(
      "velkardune.persistence.contributor_event_consent"_k,
      {"ContributorEventConsentGate"_k, "validate_contributor_event_approval_payload"_k});
  module.import_from("velkardune.distribution.rotation_settings"_k, {"load_rotation_settings"_k});
  module.import_from("velkardune.local_server.store"_k, {"make_store"_k});
  module.import_from(
      "velkardune.persistence.contributor_receipt_trust"_k,
      {"MAX_MANIFEST_BYTES"_k, "ReceiptTrustValidationError"_k, "strict_json_object"_k});
  module.import_from("velkardune.config.settings"_k, {"_settings_value"_k});
}

void add_constants(const Module& module) {
  constexpr Key kManifest = "contributor_receipt_trust_manifest_artifact"_k;
  constexpr Key kSignature = "contributor_receipt_trust_manifest_signature_artifact"_k;

  module.set("MAX_UPLOAD_EVENTS"_k, 128);
  module.set("MAX_UPLOAD_BYTES"_k, 256 * 1024);
  module.set("UPLOADER_LEASE_SECONDS"_k, 30);
  module.set("UPLOADER_INTERVAL_SECONDS"_k, 0.05);
  module.set("_VQ_APPROVAL_ARTIFACT_SETTING"_k, "contributor_stats_vq_approval_artifact");
  module.set("_CONTRIBUTOR_STATS_API_URL_SETTING"_k, "contributor_stats_api_url");
  module.set("_RECEIPT_MANIFEST_ARTIFACT_SETTING"_k, kManifest);
  module.set("_RECEIPT_MANIFEST_SIGNATURE_ARTIFACT_SETTING"_k, kSignature);
  module.set("_VQ_APPROVAL_FILENAMES"_k,
             tuple_of({"vq-consent-approval.json", "contributor-stats-vq-consent-approval.json",
                       "contributor_stats_vq_consent_terms.json"}));
  module.set("_RECEIPT_TRUST_DEFAULT_ARTIFACTS"_k,
             dict_of({{kManifest, "contributor-receipt-trust-manifest.json"},
                      {kSignature, "contributor-receipt-trust-manifest.sig.b64url"}}));
}

void add_records(const Module& module) {
  module.add(
      Class("ContributorEventUploadTickResult", "What one uploader tick did.")
          .record({"lease_held: bool", "uploaded_events: int = 0",
                   "status_ranges_completed: int = 0", "retryable_failures: int = 0",
                   "credential_blocked_wallets: tuple[str, ...] = ()", "opted_out: bool = False"}));
  module.add(Class("ReceiptTrustManifestArtifact", "One locally shipped, signed trust manifest.")
                 .record({"manifest_version: int", "canonical_manifest_bytes: bytes",
                          "root_signature: bytes"}));
  module.add(Class("UploadTickResult")
                 .record({"uploaded: int", "skipped: int", "opted_out: bool",
                          "upload_response: Mapping[str, object] | None = None",
                          "sample_ids: list[str] = field(list)",
                          "warehouse_readback_id: str | None = None"}));
}

Object setting_value(Handle setting_name) {
  return callee(global("_settings_value"_k))({setting_name});
}

Object canonical_utc_datetime(Handle value) {
  return utc_text(callee(value, "astimezone"_k)({utc_zone()}), Fraction::kAlways);
}

}  // namespace

VELKARDUNE_MODULE(plovercast, "The delivery runtime for contributor events.") {
  import_collaborators(module);
  add_constants(module);
  add_records(module);
  add_errors(module);
  module.def<setting_value>("_setting_value(setting_name: str) -> object");
  module.def<canonical_utc_datetime>("_canonical_utc_datetime(value: datetime) -> str");
  module.def<event_time_text>("_iso_timestamp(seconds: float | None) -> str");

  add_consent(module);          // Whether anything may be sent,
  add_stats_url(module);        // where to,
  add_request(module);          // in which form,
  add_http_transport(module);   // and over which connection.
  add_uploader(module);         // One pass over the outbox: lease, tick, batch and status.
  add_uploader_thread(module);  // That pass, again and again.
  add_manifests(module);        // The keys that the service's rejections are checked against,
  add_trust(module);            // installed at the start and kept up to date.
  add_service(module);          // The owner of all that runs.
  add_start(module);            // What a host calls.
}

}  // namespace velkardune::plovercast
