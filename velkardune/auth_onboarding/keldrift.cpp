// Decides whether a "vault already initialized" failure means that the vault is in fact ready.
#include "common/common.h"
#include "common/surface_events.h"

namespace velkardune {
namespace {

constexpr Surface kVaultInit{"Keldrift"_k, "vault"_k, "init"_k};
constexpr Key kPhrase = "_VAULT_ALREADY_INITIALIZED"_k;

Object find_probe(Handle target) {
  const Object candidates = list_of({target});
  for (const Key name : {"_vault"_k, "vault"_k}) {
    // A wrapper that fails to produce its vault simply has none.
    const Object vault = none_on({PyExc_Exception}, [&] { return optional_attr(target, name); });
    if (!vault.is_none() && !contains(candidates, vault)) append(candidates, vault);
  }
  for (const Object& candidate : elements_of(candidates)) {
    Object probe = optional_attr(candidate, "is_initialized"_k);
    if (is_callable(probe)) return probe;
  }
  return none();
}

[[noreturn]] void fail(Key reason, Handle cause, const char* message) {
  kVaultInit.report_error({{"reason"_k, reason}});
  raise_from(cause, PyExc_RuntimeError, message);
}

bool ask(Handle probe) {
  try {
    return truth(callee(probe)());
  } catch (const Error& error) {
    const Except handling(error, PyExc_Exception);
    fail("checker_failed"_k, error.exception(),
         "vault second-init guard could not verify initialized state");
  }
}

bool is_ready(Handle target, Handle exc) {
  if (!contains(lower(text_form(exc)), global(kPhrase))) return false;
  const Object probe = find_probe(target);
  if (probe.is_none()) {
    fail("missing_initialized_checker"_k, exc,
         "vault second-init guard needs is_initialized() before it can treat the initialization "
         "error as idempotent");
  }
  if (!ask(probe)) {
    fail("not_initialized"_k, exc,
         "vault second-init guard saw an already-initialized error, but is_initialized() "
         "returned false");
  }
  kVaultInit.report_success({{"initialized"_k, true}});
  return true;
}

}  // namespace

VELKARDUNE_MODULE(keldrift, "The readiness guard for a vault that was set up before.") {
  module.import_from("typing"_k, {"Any"_k, "Callable"_k});
  import_surface_events(module);
  module.set(kPhrase, "vault already initialized");

  module.def<is_ready>(
      "vault_already_initialized_is_ready(target: Any, exc: BaseException) -> bool",
      "Return whether the error says that the vault was set up before and the vault confirms it.");
  module.def<find_probe>("_initialized_checker(target: Any) -> Callable[[], Any] | None");
}

}  // namespace velkardune
