#include "velkardune/persistence/plovercast/shared.h"

#include "common/paths.h"

namespace velkardune::plovercast {

void fail(const Value& message) {
  raise(callee(global("ContributorEventUploadError"_k))({message}));
}

void fail_from(Handle cause, const Value& message) {
  raise_from(cause, callee(global("ContributorEventUploadError"_k))({message}));
}

Object import_outbox() {
  return import_module("velkardune.persistence.contributor_stats_outbox"_k);
}

Object time_text(Handle moment) {
  return callee(global("_canonical_utc_datetime"_k))({moment});
}

Object setting(Handle name) {
  return callee(global("_setting_value"_k))({name});
}

Object path_below(Handle data_dir, Handle name) {
  Object path = expanded_path(name);
  if (truth(callee(path, "is_absolute"_k)())) return path;
  return callee(expanded_path(data_dir), "joinpath"_k)({path});
}

Object from_threading(Key kind) {
  return callee(global("threading"_k), kind)();
}

}  // namespace velkardune::plovercast
