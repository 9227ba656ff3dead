// The rule for every URL of the statistics service: https, or plain http to this machine.
#include "common/bearer_url.h"
#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

bool is_loopback_hostname(Handle hostname) {
  const Object normalised = lower(strip(hostname));
  if (!is_text(normalised)) return false;
  const TextView host(normalised);
  return *host == "localhost" || *host == "::1" || *host == "[::1]" || is_loopback_ipv4(*host);
}

bool stays_on_this_machine(const SplitUrl& url) {
  const Object hostname = lower(truthy_or(url.hostname(), ""_k));
  return !url.has_ambiguous_host() && truth(callee(global("_is_loopback_hostname"_k))({hostname}));
}

Object validate(Handle url) {
  Object raw = callee(strip(text_or(url, ""_k)), "rstrip"_k)({"/"_k});
  const SplitUrl parts(raw);
  const Object scheme = parts.scheme();
  const bool secure = equal(scheme, "https"_k);
  if (!(secure || equal(scheme, "http"_k)) || !truth(parts.authority())) {
    fail("contributor event upload URL must be an http(s) URL");
  }
  if (!secure && !stays_on_this_machine(parts)) {
    fail("contributor event upload URL must use https outside loopback development");
  }
  return raw;
}

}  // namespace

void add_stats_url(const Module& module) {
  module.def<is_loopback_hostname>("_is_loopback_hostname(hostname: str) -> bool");
  module.def<validate>("_validate_stats_api_url(url: str) -> str");
}

}  // namespace velkardune::plovercast
