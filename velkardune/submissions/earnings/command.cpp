// The one way from the installed settings to the display payload, so that all callers show the
// same. The rest of the package is imported here at every call, and never when the module loads.
#include "velkardune/submissions/earnings/earnings.h"

namespace velkardune::earnings {
namespace {

// The first setting that is not empty wins: an empty signal_service_url gives way to server_url,
// and only when both are missing or empty does the call fail.
Object base_url_of(Handle settings) {
  for (const Key name : {"signal_service_url"_k, "server_url"_k}) {
    Object url = get(settings, name);
    if (truth(url)) return url;
  }
  raise(callee(global(kError))(
      {"no signal_service_url or server_url is configured; run 'velkardune init' or set one in "
       "settings.yaml"}));
}

Object wallet_key(Handle onboarding, Handle data_dir) {
  const Object key = callee(onboarding, "_read_wallet_key"_k)({data_dir});
  if (!truth(key)) {
    raise(callee(global(kError))({"no wallet key was found; run 'velkardune register' first"}));
  }
  // The normaliser is optional. Where the module has none, the key is used as it was read.
  const Object normalise = find_attr(onboarding, "_normalize_key"_k);
  return normalise ? callee(normalise)({key}) : key;
}

// Authentication comes before the reader exists, so its failure reaches the caller and is not
// answered from the cache. The reader falls back only on failures of its own fetch.
Object read_as(Handle auth, Handle base_url, Handle data_dir, Handle now) {
  callee(auth, "authenticate"_k)();
  const Object cache = callee(global("SqliteEarningsCache"_k), "open_default"_k)({data_dir});
  const Object reader = callee(global("CentralEarningsReader"_k))(
      {{"base_url"_k, base_url}, {"auth_provider"_k, auth}, {"cache"_k, cache}});
  return callee(reader, "read"_k)({{"now"_k, now}});
}

void close_if_possible(Handle auth) {
  const Object close = optional_attr(auth, "close"_k);
  if (is_callable(close)) callee(close)();
}

}  // namespace

Object read_earnings(Handle data_dir, Handle settings_path, Handle now) {
  constexpr Key kSettings = "velkardune.config.settings"_k;
  const Object onboarding = import_module("velkardune.agent_onboarding"_k);
  const Object auth_manager = import_from("velkardune.auth"_k, "AuthManager"_k);
  const Object load_settings = import_from(kSettings, "load_settings"_k);
  const Object resolve_data_dir = import_from(kSettings, "resolve_data_dir"_k);

  const Object base_url = base_url_of(callee(load_settings)({settings_path, {"ensure"_k, false}}));
  // One directory serves both the wallet key and the cache, so the two cannot come from different
  // places.
  const Object directory = text_form(callee(resolve_data_dir)(
      {data_dir, {"settings_path"_k, settings_path}, {"ensure"_k, false}}));
  const Object auth = callee(auth_manager)({wallet_key(onboarding, directory), base_url});

  // The provider is closed whether the read succeeds or raises, and before the snapshot is turned
  // into the payload.
  const Object snapshot = try_finally([&] { return read_as(auth, base_url, directory, now); },
                                      [&] { close_if_possible(auth); });
  // A given time serves as both fetch time and display time. With None the clock is read again
  // here, after the fetch.
  return callee(snapshot, "to_json"_k)({{"now"_k, now_or_clock(now)}});
}

}  // namespace velkardune::earnings
