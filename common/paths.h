#pragma once

#include "common/call.h"
#include "common/imports.h"

namespace velkardune {

// `Path(name).expanduser()`, in a module that has bound `pathlib.Path`.
inline Object expanded_path(Handle name) {
  return callee(callee(global("Path"_k))({name}), "expanduser"_k)();
}

}  // namespace velkardune
