// Knowing a function by what it is. A shortcut that skips a Python-level call asks here whether the
// callee is the interpreter's own function, never whether it is the one it saw first: a caller may
// replace a function before our module is imported as well as after. While a profiler or tracer
// is set, no function is known: it would see the call that a shortcut skips.
#pragma once

#include <string_view>

#include "common/object.h"

namespace velkardune {

// A function of the standard library, known by its module and qualified name:
//
//   constinit StandardFunction uuid_bytes{"uuid"_k, "UUID.bytes"_k};
//   uuid_bytes.is(getter)
//
// It is that function when it is a plain Python function whose code was compiled from the module's
// file in the interpreter's standard library under that qualified name, and which runs in the
// namespace of the module loaded under that name. A stand-in of any other origin, one wrapped by
// `functools.wraps` too, is not. Its defaults, which may be assigned, are for the caller to check
// where it relies on them. The code and namespace once recognised are kept, so that the next test
// is two comparisons. Guarded by the interpreter's lock.
class StandardFunction {
 public:
  constexpr StandardFunction(Key module, Key qualified_name)
      : module_(module), qualified_name_(qualified_name) {}

  bool is(Handle candidate);

 private:
  bool recognise(PyObject* code, PyObject* names);

  Key module_;
  Key qualified_name_;
  PyObject* code_ = nullptr;  // Both owned once recognised, and kept for good.
  PyObject* names_ = nullptr;
};

// A function of a built-in module, known by the name that the module's own definition gives it
// (`io` for `_io`) and its name there:
//
//   constinit BuiltinFunction system_open{"io", "open"};
//   system_open.is(builtin("open"_k))
//
// It is that function when it is a built-in function made from that very entry of the module's
// table of methods, which no Python code can forge. The object once recognised is kept.
class BuiltinFunction {
 public:
  constexpr BuiltinFunction(std::string_view module, std::string_view name)
      : module_(module), name_(name) {}

  bool is(Handle candidate);

 private:
  bool recognise(PyObject* candidate) const;

  std::string_view module_;
  std::string_view name_;
  PyObject* known_ = nullptr;  // Owned once recognised, and kept for good.
};

}  // namespace velkardune
