// Installs the local manifests into the receipt trust store: all of them before delivery begins,
// and new ones from a background thread after that.
#include <cmath>

#include "velkardune/persistence/plovercast/background.h"
#include "velkardune/persistence/plovercast/module.h"

namespace velkardune::plovercast {
namespace {

constexpr int kStartupCycles = 64;
constexpr int kManifestsPerCycle = 32;

constexpr Background kRefresh{"receipt trust manifest refresh"_k,
                              "velkardune-receipt-trust-manifest-refresh"_k};

Object latest_version(Handle trust_store) {
  return callee(trust_store, "latest_manifest_version"_k)();
}

Object load_updates(Handle source, Handle installed_version, const Value& limit) {
  return callee(source,
                "load_updates"_k)({{"installed_version"_k, installed_version}, {"limit"_k, limit}});
}

void install(Handle trust_store, Handle manifest) {
  callee(trust_store, "install_manifest"_k)(
      {own(manifest, "canonical_manifest_bytes"_k), own(manifest, "root_signature"_k)});
}

// A store without any trust says so with an error.
Object version_at_startup(Handle trust_store, Handle outbox) {
  try {
    return latest_version(trust_store);
  } catch (const Error& error) {
    const Except handling(error, attr(outbox, "RejectionProofVerificationError"_k));
    return to_object(0);
  }
}

void catch_up(Handle trust_store, Handle source, Object version) {
  for (int cycle = 0; cycle < kStartupCycles; ++cycle) {
    const Object manifests = load_updates(source, version, kManifestsPerCycle);
    const Object before = version;
    for (const Object& manifest : elements_of(manifests)) {
      install(trust_store, manifest);
      version = latest_version(trust_store);
    }
    if (equal(version, before) || length(manifests) < kManifestsPerCycle) return;
  }
  fail("local receipt trust archive exceeds the startup refresh bound");
}

Object initialize_rejection_trust(Handle data_dir, Handle repository) {
  const Object outbox = import_outbox();
  const auto path = [&](Key setting_name) {
    return callee(global("_receipt_trust_artifact_path"_k))({data_dir, global(setting_name)});
  };
  const Object source = callee(global("LocalReceiptTrustManifestSource"_k))(
      {{"manifest_path"_k, path("_RECEIPT_MANIFEST_ARTIFACT_SETTING"_k)},
       {"signature_path"_k, path("_RECEIPT_MANIFEST_SIGNATURE_ARTIFACT_SETTING"_k)}});
  const Object trust_store = callee(outbox, "ReceiptTrustStore"_k)({{"repository"_k, repository}});

  catch_up(trust_store, source, version_at_startup(trust_store, outbox));
  latest_version(trust_store);  // Raises if there is still no trust.
  callee(trust_store, "check_health"_k)();
  return tuple_of({trust_store, source});
}

void initialise(const Arguments& args) {
  require_wait(args, "interval_seconds"_k);
  require_positive(args, "max_updates_per_refresh"_k);
  require_positive(args, "max_consecutive_failures"_k);
  require_wait(args, "max_backoff_seconds"_k);
  set_attrs(args["self"_k], {{"_trust_store"_k, args["trust_store"_k]},
                             {"_source"_k, args["source"_k]},
                             {"_interval"_k, float_form(args["interval_seconds"_k])},
                             {"_max_updates"_k, integer_form(args["max_updates_per_refresh"_k])},
                             {"_max_failures"_k, integer_form(args["max_consecutive_failures"_k])},
                             {"_max_backoff"_k, float_form(args["max_backoff_seconds"_k])}});
  Background::initialise(args["self"_k]);
}

void refresh(Handle self) {
  const Object trust_store = attr(self, "_trust_store"_k);
  const Object version = latest_version(trust_store);
  const Object manifests =
      load_updates(attr(self, "_source"_k), version, attr(self, "_max_updates"_k));
  for (const Object& manifest : elements_of(manifests)) install(trust_store, manifest);
  callee(trust_store, "check_health"_k)();
}

double pause_seconds(Handle self, long consecutive_failures) {
  const double interval = double_form(attr(self, "_interval"_k));
  if (consecutive_failures == 0) return interval;
  return std::min(std::scalbln(interval, consecutive_failures - 1),
                  double_form(attr(self, "_max_backoff"_k)));
}

void run(Handle self) {
  long failures = 0;
  while (!stop_requested(self)) {
    try {
      refresh(self);
      failures = 0;
    } catch (const Error& error) {
      const Except handling(error, PyExc_BaseException);
      ++failures;
      if (!error.is(PyExc_Exception) || compare(failures, Py_GE, attr(self, "_max_failures"_k))) {
        return give_up(self, error);
      }
    }
    wait_unless_stopped(self, pause_seconds(self, failures));
  }
}

void start(Handle self) {
  kRefresh.start(self);
}

void stop(Handle self, Handle drain_timeout) {
  kRefresh.join(self, drain_timeout);
  set_attr(self, "_shutdown_complete"_k, true);
  kRefresh.report_fatal_error_after_stop(self);
  callee(self, "_check_trust_health"_k)();
}

void check_health(Handle self) {
  kRefresh.report_fatal_error(self);
  callee(self, "_check_trust_health"_k)();
  kRefresh.report_dead_thread(self);
}

void check_trust_health(Handle self) {
  try {
    callee(attr(self, "_trust_store"_k), "check_health"_k)();
  } catch (const Error& error) {
    const Except handling(error, PyExc_Exception);
    fail_from(error.exception(), "receipt trust has unresolved quarantined evidence");
  }
}

}  // namespace

void add_trust(const Module& module) {
  module.def<initialize_rejection_trust>(
      "_initialize_rejection_trust(data_dir: str, repository: object) "
      "-> tuple[object, LocalReceiptTrustManifestSource]");
  module.add(
      Class("ReceiptTrustManifestRefreshWorker",
            "Installs new local trust manifests from a daemon thread.")
          .method<initialise>(
              "__init__(self, *, trust_store: object, source: LocalReceiptTrustManifestSource, "
              "interval_seconds: float = 30.0, max_updates_per_refresh: int = 32, "
              "max_consecutive_failures: int = 3, max_backoff_seconds: float = 300.0) -> None")
          .method<start>("start(self) -> None")
          .method<stop>("stop(self, *, drain_timeout: float = 5.0) -> None")
          .method<check_health>("check_health(self) -> None")
          .property<shutdown_complete>("shutdown_complete(self) -> bool")
          .method<run>("_run(self) -> None")
          .method<check_trust_health>("_check_trust_health(self) -> None"));
}

}  // namespace velkardune::plovercast
