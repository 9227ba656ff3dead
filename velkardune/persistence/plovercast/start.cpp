// Builds the delivery runtime for a data directory and starts it. Without consent, nothing is made.
#include <string>

#include "common/digest.h"
#include "common/paths.h"
#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

// A reserved name, so that no token reaches a stranger; settings give the real endpoint.
constexpr Key kProductionEndpoint = "https://stats.velkardune.invalid"_k;

void ensure_identity(Handle store, Handle auth_manager) {
  if (!optional_attr(store, "current_identity"_k).is_none()) return;
  const Object get_address = optional_attr(auth_manager, "get_wallet_address"_k);
  const Object wallet = is_callable(get_address) ? callee(get_address)() : none();
  if (!truth(wallet)) fail("plovercast requires a wallet identity");

  const Object resolve = import_from("velkardune.auth_onboarding.identity"_k, "resolve_identity"_k);
  callee(store,
         "set_identity"_k)({callee(resolve)({store, {"wallet_address"_k, text_form(wallet)}})});
}

Object base_url(Handle auth_manager) {
  Object url = setting(global("_CONTRIBUTOR_STATS_API_URL_SETTING"_k));
  if (!truth(url)) {
    url = truthy_or(optional_attr(auth_manager, "_server_url"_k), kProductionEndpoint);
  }
  return callee(global("_validate_stats_api_url"_k))({text_form(url)});
}

// The same for every spelling of one directory, since it is the scope of the lease.
std::string data_directory_id(Handle data_dir) {
  return sha256_hex(utf8(text_form(callee(expanded_path(data_dir), "resolve"_k)())));
}

Object verify_rejection(Handle outbox, Handle store, Handle trust_store, Handle status_item) {
  return callee(outbox, "verify_rejected_status_item_against_local_event"_k)(
      {{"repository"_k, store}, {"item"_k, status_item}, {"trust_store"_k, trust_store}});
}

Object make_backfill_worker(Handle store, Handle consent_gate) {
  constexpr Key kBackfill = "velkardune.persistence.contributor_event_backfill"_k;
  const Object worker = import_from(kBackfill, "ContributorEventBackfillWorker"_k);
  const Object build_runners =
      import_from(kBackfill, "build_default_contributor_backfill_runners"_k);
  return callee(worker)(
      {callee(build_runners)({{"repository"_k, store}, {"consent_gate"_k, consent_gate}})});
}

// Starts nothing, so a failure leaves only the store to be closed.
Object build_service(const Arguments& args, Handle consent_gate, Handle store, bool owns_store) {
  const Handle data_dir = args["data_dir"_k];
  const Handle auth_manager = args["auth_manager"_k];
  if (owns_store) callee(store, "migrate"_k)();
  ensure_identity(store, auth_manager);
  const Object url = base_url(auth_manager);
  const std::string directory_id = data_directory_id(data_dir);
  const Object outbox = import_outbox();
  const auto [trust_store, trust_source] =
      unpack_pair(callee(global("_initialize_rejection_trust"_k))({data_dir, store}));
  const Object backfill_worker = make_backfill_worker(store, consent_gate);

  const Object uploader = callee(global("ContributorEventUploader"_k))(
      {{"repository"_k, store},
       {"data_directory_id"_k, directory_id},
       {"auth_provider"_k, auth_manager},
       {"upload_url"_k, concat({text_form(url), "/contributors/stats/uploads"})},
       {"status_url"_k, concat({text_form(url), "/contributors/stats/status"})},
       own(consent_gate, "upload_enabled"_k),
       {"transport"_k, args["transport"_k]},
       {"rejection_verifier"_k,
        closure<verify_rejection>("rejection_verifier(item)", {outbox, store, trust_store})}});
  return callee(global("PlovercastService"_k))(
      {{"store"_k, store},
       {"uploader_thread"_k, callee(global("ContributorEventUploaderThread"_k))({uploader})},
       {"backfill_worker"_k, backfill_worker},
       {"trust_refresh_worker"_k,
        callee(global("ReceiptTrustManifestRefreshWorker"_k))(
            {{"trust_store"_k, trust_store}, {"source"_k, trust_source}})},
       {"owns_store"_k, owns_store}});
}

Object start_plovercast(const Arguments& args) {
  const Handle data_dir = args["data_dir"_k];
  const Object consent_gate = callee(global("contributor_event_consent_gate"_k))({data_dir});
  if (consent_gate.is_none() || !truth(callee(consent_gate, "upload_enabled"_k)())) {
    return none();
  }

  const bool owns_store = args["store"_k].is_none();
  const Object store =
      owns_store ? callee(global("make_store"_k))({data_dir}) : borrow(args["store"_k]);
  Object service =
      undo_on_error([&] { return build_service(args, consent_gate, store, owns_store); },
                    [&] {
                      if (owns_store) callee(store, "close"_k)();
                    });
  callee(service, "start"_k)();  // From here on the service closes a store that it owns.
  return service;
}

}  // namespace

void add_start(const Module& module) {
  module.def<start_plovercast>(
      "start_plovercast(*, data_dir: str, auth_manager: object, store=None, "
      "transport: object | None = None) -> PlovercastService | None",
      "Start delivering contributor events, or return None when there is no consent to it.");
}

}  // namespace velkardune::plovercast
