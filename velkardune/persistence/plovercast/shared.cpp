#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {

void fail(const Value& message) {
  raise(global("ContributorEventUploadError"_k), message);
}

void fail_from(Handle cause, const Value& message) {
  raise_from(cause, global("ContributorEventUploadError"_k), message);
}

Object import_outbox() {
  return import_module("velkardune.persistence.contributor_stats_outbox"_k);
}

Object time_text(Handle moment) {
  return call(global("_canonical_utc_datetime"_k), {moment});
}

Object setting(Handle name) {
  return call(global("_setting_value"_k), {name});
}

Object expanded_path(Handle name) {
  return call_method(call(global("Path"_k), {name}), "expanduser"_k);
}

Object path_below(Handle data_dir, Handle name) {
  Object path = expanded_path(name);
  if (truth(call_method(path, "is_absolute"_k))) return path;
  return call_method(expanded_path(data_dir), "joinpath"_k, {path});
}

Object from_threading(Key kind) {
  return call_method(global("threading"_k), kind);
}

void set_attrs(Handle self, Entries attributes) {
  for (const Entry& attribute : attributes) set_attr(self, attribute.key, attribute.value);
}

}  // namespace velkardune::plovercast
