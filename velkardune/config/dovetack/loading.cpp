#include "velkardune/config/dovetack/loading.h"

#include "common/common.h"
#include "common/paths.h"
#include "common/surface_events.h"
#include "velkardune/config/dovetack/settings.h"
#include "velkardune/config/dovetack/validators.h"

namespace velkardune::dovetack {
namespace {

constexpr Surface kSettings{"Local signal search"_k, "search"_k, "settings"_k};

constinit Library is_regular_mode{"stat"_k, "S_ISREG"_k};

// Whether `path.stat()` finds a regular file; None when it finds no file.
Object is_regular_file(Handle path) {
  return none_on({PyExc_FileNotFoundError}, [&] {
    return callee(is_regular_mode)({attr(callee(path, "stat"_k)(), "st_mode"_k)});
  });
}

// The file that the caller means by a file or a directory.
Object settings_file(Handle path) {
  const Object filename = global("DOVETACK_FILENAME"_k);
  const Object obsolete = global("OBSOLETE_DOVETACK_FILENAME"_k);
  Object file = expanded_path(path);
  if (truth(callee(file, "is_dir"_k)())) file = callee(file, "joinpath"_k)({filename});
  if (equal(attr(file, "name"_k), obsolete)) {
    raise(callee(global(kError))(
        {concat({text_form(obsolete), " is obsolete; use ", text_form(filename)})}));
  }
  return file;
}

// Reading a FIFO waits for a writer for ever, and a device such as /dev/zero has no end. A
// missing file is left to the read, which names it so.
void require_regular_file(Handle path) {
  const Object regular = is_regular_file(path);
  if (!regular.is_none() && !truth(regular)) {
    raise(callee(global(kError))({concat({text_form(path), " must be a regular file"})}));
  }
}

Object read_text(Handle path) {
  try {
    return callee(path, "read_text"_k)({{"encoding"_k, "utf-8"_k}});
  } catch (const Error& error) {
    const Except handling(error, PyExc_FileNotFoundError);
    raise_from(
        error.exception(),
        callee(global(kError))({concat({"Velkardune settings file not found at ", text_form(path),
                                        ". Run `velkardune init` to create or upgrade "
                                        "~/.velkardune/settings.yaml."})}));
  }
}

Object load_and_report(Handle path) {
  const Object payload = path.is_none() ? callee(global("load_settings"_k))({{"ensure"_k, false}})
                                        : load_explicit_payload(settings_file(path));
  Object record = settings_from_payload(payload);
  kSettings.report_success(
      {{"source"_k, path.is_none() ? "default_file"_k : "file"_k},
       {"algorithm"_k, attr(record, "default_algorithm"_k)},
       {"batch_size"_k, attr(record, "batch_size"_k)},
       {"borrowlume"_k, attr(record, "borrowlume"_k)},
       {"process_worker_memory_gib"_k, attr(record, "process_worker_memory_gib"_k)},
       {"worker_memory_limit_bytes"_k, attr(record, "process_worker_memory_bytes"_k)}});
  return record;
}

}  // namespace

Object load_explicit_payload(Handle path) {
  require_regular_file(path);
  const Object text = read_text(path);
  Object payload = callee(global("_load_yaml_text"_k))({text});
  if (payload.is_none()) return dict_of();
  if (!is_mapping(payload)) {
    raise(callee(global(kError))({concat({text_form(path), " must contain a YAML mapping"})}));
  }
  return payload;
}

Object load_dovetack(Handle path) {
  try {
    return load_and_report(path);
  } catch (const Error& error) {
    const Except handling(error, PyExc_Exception);
    kSettings.report_error({{"source"_k, path.is_none() ? "default"_k : "file"_k}});
    const Object& failure = error.exception();
    const Object kind = global(kError);
    if (error.is(global("SettingsError"_k))) {
      raise_from(failure, callee(kind)({text_form(failure)}));
    }
    if (error.is(kind)) throw;
    raise_from(failure, callee(kind)({concat({"invalid settings.yaml: ", text_form(failure)})}));
  }
}

}  // namespace velkardune::dovetack
