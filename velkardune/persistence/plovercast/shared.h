// The words that the files of this module share.
#pragma once

#include "common/arithmetic.h"
#include "common/common.h"

namespace velkardune::plovercast {

// Raises `ContributorEventUploadError`.
[[noreturn]] void fail(const Value& message);
[[noreturn]] void fail_from(Handle cause, const Value& message);

// The module that owns the durable queue. It is imported by each operation that uses it.
Object import_outbox();

// Every time that is stored or sent is written so.
Object time_text(Handle moment);

Object setting(Handle name);

// `Path(name).expanduser()`.
Object expanded_path(Handle name);

// That path if it is absolute, else that path below the data directory.
Object path_below(Handle data_dir, Handle name);

// `threading.Lock()`, `threading.Event()` and the like.
Object from_threading(Key kind);

// The keyword argument `name=owner.name`.
inline Entry own(Handle owner, Key name) {
  return {name, attr(owner, name)};
}

// Sets the attributes in the order given.
void set_attrs(Handle self, Entries attributes);

}  // namespace velkardune::plovercast
