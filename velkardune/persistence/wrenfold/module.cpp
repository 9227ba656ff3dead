// Turns local facts into deterministic contributor events. Each `add_` function below stands at
// the end of the file that it is named after, with the signatures of that file's functions.
#include "common/common.h"
#include "common/utc_time.h"
#include "velkardune/persistence/wrenfold/adapters.h"
#include "velkardune/persistence/wrenfold/constants.h"
#include "velkardune/persistence/wrenfold/context.h"
#include "velkardune/persistence/wrenfold/evaluation_terms.h"
#include "velkardune/persistence/wrenfold/identifiers.h"
#include "velkardune/persistence/wrenfold/source_event.h"
#include "velkardune/persistence/wrenfold/statistics.h"
#include "velkardune/persistence/wrenfold/submission_evidence.h"
#include "velkardune/persistence/wrenfold/submission_status.h"

namespace velkardune::wrenfold {
namespace {

constexpr const char* kDoc = R"(Approved local-source adapters for contributor event capture.

The adapters open no connection, touch no file and keep no state; only live_capture_enabled asks
the consent gate, which reads the local approval artifacts.

The source owner supplies an already-resolved contributor identity, a ContributorSourceContext.

Events are validated and prepared before queue admission. A call that fails returns none of them.

The source owner keeps ownership of the source mutation: it admits the prepared events inside its
own transaction, together with the change to its own records.)";

// The gate is made anew for every question, so a change of consent counts at once.
bool live_capture_enabled(Handle data_dir, Handle occurred_at_utc) {
  // The import runs when the question is asked, not among the module's own imports below. So
  // loading this module does not depend on the gate's module, and a failed import there surfaces
  // from this call.
  const Object load_gate =
      import_from("velkardune.persistence.plovercast"_k, "contributor_event_consent_gate"_k);
  const Object gate = callee(load_gate)({data_dir});
  // None in place of a gate means no capture: `&&` stops there, so the method is never looked up
  // on None and the answer is false.
  return !gate.is_none() &&
         truth(callee(gate, "live_capture_enabled"_k)({{"occurred_at_utc"_k, occurred_at_utc}}));
}

}  // namespace

// Names imported from Python come first, then the constants and the context, then the functions.
// The adapters fetch what they need through `global` while they run, so a name that is missing
// here would show up only at the first event and not at load.
VELKARDUNE_MODULE(wrenfold, kDoc, Conventions::kDeclared) {
  module.import("uuid"_k);
  module.import_from("typing"_k, {"Any"_k, "Mapping"_k, "Sequence"_k});
  // `prepare_with` hands every event's metadata and payload to the callable that is found under
  // `kPrepareContributorEvent`, so no adapter can finish without this import.
  module.import_from("velkardune.persistence.contributor_events"_k,
                     {kCanonicalStatistics, kDeriveTransitionId, kPrepareContributorEvent});
  add_constants(module);
  add_context(module);

  module.def<live_capture_enabled>(
      "live_capture_enabled(data_dir: str, *, occurred_at_utc: str) -> bool",
      "Return whether the exact contributor event consent boundary admits this live fact.");
  // Python callers know this function as `utc_from_epoch`; the signature text sets that name, not
  // the C++ one. The adapters likewise gain a `prepare_` prefix there.
  module.def<event_time_text>("utc_from_epoch(value: float | int | None = None) -> str");
  add_identifiers(module);
  add_source_event(module);

  add_operational_adapters(module);
  add_simulation_adapters(module);
  add_evaluation_adapter(module);
  add_search_run_adapter(module);
  add_submission_adapters(module);

  add_submission_status(module);
  add_submission_evidence(module);
  add_statistics(module);
  add_evaluation_terms(module);
}

}  // namespace velkardune::wrenfold
