// The shared TLS trust store, and the gate that keeps bearer tokens off plain HTTP.
#include "common/bearer_url.h"
#include "common/common.h"
#include "common/surface_events.h"

namespace velkardune {
namespace {

constexpr Surface kGate{"Authentication and HTTP transport"_k, "auth"_k, "transport"_k};

Object import_certifi() {
  try {
    return import_module("certifi"_k);
  } catch (const Error& error) {
    const Except handling(error, PyExc_ImportError);
    raise_from(error.exception(), PyExc_ImportError,
               "velkardune requires certifi for TLS verification; the install is incomplete. "
               "Reinstall it with `pip install --force-reinstall velkardune`.");
  }
}

// The platform's store keeps an organisation's own CA working; certifi's roots make an empty
// platform store harmless.
Object build_ssl_context() {
  const Object certifi = import_certifi();
  Object context = callee(global("ssl"_k), "create_default_context"_k)();
  callee(context, "load_verify_locations"_k)({{"cafile"_k, callee(certifi, "where"_k)()}});
  return context;
}

[[noreturn]] void refuse(const SplitUrl& url) {
  const Object scheme = url.scheme();
  const Object host = truthy_or(url.hostname(), "(none)"_k);
  kGate.report_error({{"scheme"_k, truthy_or(scheme, "none"_k)}, {"host"_k, host}});
  raise(PyExc_ValueError,
        concat({"bearer tokens require HTTPS except explicit loopback transports; got scheme=",
                repr_form(scheme), " host=", repr_form(host)}));
}

Handle validate_url(Handle url) {
  const SplitUrl parts(url);
  if (!parts.may_carry_bearer_token()) refuse(parts);
  if (parts.is_https()) {
    kGate.report_success({{"scheme"_k, "https"_k}});
  } else {
    kGate.report_success({{"scheme"_k, "http"_k}, {"host"_k, lower(parts.hostname())}});
  }
  return url;
}

// Only a call that returns is remembered, so a failed build is tried again. Threads that race to
// the first call may each build a context (loading the trust store lets others in); each is whole,
// and the cache keeps the first to finish, which every later call gets.
void memoise(const Module& module, Key name) {
  const Object decorator = callee(global("lru_cache"_k))({{"maxsize"_k, 1}});
  module.set(name, callee(decorator)({global(name)}));
}

}  // namespace

VELKARDUNE_MODULE(transport, "Safeguards for the package's authenticated HTTP clients.") {
  module.import("ipaddress"_k);
  module.import("ssl"_k);
  module.import_from("functools"_k, {"lru_cache"_k});
  module.import_from("urllib.parse"_k, {"urlsplit"_k});
  import_surface_events(module);

  module.def<build_ssl_context>(
      "velkardune_ssl_context() -> ssl.SSLContext",
      "Return the process's one TLS client context: the platform's trust store plus certifi's.");
  memoise(module, "velkardune_ssl_context"_k);
  module.def<is_loopback_host>("_is_loopback_host(hostname: str | None) -> bool");
  module.def<validate_url>(
      "validate_bearer_transport_url(url: str) -> str",
      "Return the URL if it is HTTPS, or HTTP to a loopback host; raise ValueError otherwise.");
}

}  // namespace velkardune
