// Knowing a function by what it is. A shortcut that skips a Python-level call asks here whether the
// callee is the interpreter's own function, never whether it is the one it saw first: a caller may
// replace a function before our module is imported as well as after. While a profiler or tracer
// is set, no function is known: it would see the call that a shortcut skips.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/internals.h"
#include "common/object.h"

namespace velkardune {

// Compares the characters alone: a text subclass's own `__eq__` does not run.
bool same_text(PyObject* text, Handle expected);

// A Python function of a module, known by its module and qualified name: it is that function when
// it is a plain Python function whose code was compiled under that qualified name from the file
// that its origin gives, and which runs in the namespace of the module loaded under that name. A
// stand-in of any other origin, one wrapped by `functools.wraps` too, is not. Its defaults, which
// may be assigned, are for the caller to check where it relies on them. The code and namespace
// once recognised are kept, so that the next test is two comparisons. Guarded by the
// interpreter's lock.
class ModuleFunction {
 public:
  bool is(Handle candidate);

  Key qualified_name() const { return qualified_name_; }

 protected:
  enum class Origin {
    kStandardLibrary,  // The module's file in the interpreter's standard library.
    kModuleFile,       // The file that the module's namespace names as its `__file__`.
  };
  constexpr ModuleFunction(Key module, Key qualified_name, Origin origin)
      : module_(module), qualified_name_(qualified_name), origin_(origin) {}

 private:
  bool recognise(PyObject* code, PyObject* names);

  Key module_;
  Key qualified_name_;
  Origin origin_;
  PyObject* code_ = nullptr;  // Both owned once recognised, and kept for good.
  PyObject* names_ = nullptr;
};

// A function of the standard library:
//
//   constinit StandardFunction uuid_bytes{"uuid"_k, "UUID.bytes"_k};
//   uuid_bytes.is(getter)
class StandardFunction : public ModuleFunction {
 public:
  constexpr StandardFunction(Key module, Key qualified_name)
      : ModuleFunction(module, qualified_name, Origin::kStandardLibrary) {}
};

// A function of an imported package's module, whose code was compiled from the file that the
// module's namespace names as its `__file__`:
//
//   constinit PackageFunction make_array{"numpy.linalg.linalg"_k, "_makearray"_k};
class PackageFunction : public ModuleFunction {
 public:
  constexpr PackageFunction(Key module, Key qualified_name)
      : ModuleFunction(module, qualified_name, Origin::kModuleFile) {}
};

// A Python function as it stood when a shortcut recognised it and checked what it relies on: its
// code, its defaults and the version of its module's namespace. Python code can change any of them
// without making a new function, so what was checked stands only while `unchanged()`:
//
//   if (known.is(function) && known.unchanged()) return true;  // else recognise it afresh
//
// Asked at every use, so the checks are inline.
class KnownFunction {
 public:
  KnownFunction() = default;
  explicit KnownFunction(Handle function);  // A Python function.

  bool is(Handle function) const { return function.ptr() == function_.ptr(); }

  // Whether its code, defaults and keyword defaults are still those it had.
  bool keeps_its_code() const {
    const auto* const fields = reinterpret_cast<const PyFunctionObject*>(function_.ptr());
    return fields != nullptr && fields->func_code == code_.ptr() &&
           fields->func_defaults == defaults_.ptr() &&
           fields->func_kwdefaults == keyword_defaults_.ptr();
  }

  // And whether its module's namespace holds the same entries, while no profiler or tracer is set,
  // as none is when a function is recognised. A namespace with a key of another kind than exact
  // text never is: a read of it may run the key's `__eq__`, as plain Python's does at every read.
  bool unchanged() const {
    if (!keeps_its_code()) return false;
    PyObject* const names =
        reinterpret_cast<const PyFunctionObject*>(function_.ptr())->func_globals;
    return dict_version(names) == names_version_ && !is_traced();
  }

  Handle defaults() const { return defaults_; }
  // The entry of its module's namespace under the exact text `name`, or null; null too where the
  // read could run a key's `__eq__`. Borrowed from the namespace.
  Handle global_entry(Handle name) const;

 private:
  Object function_;
  Object code_;
  Object defaults_;
  Object keyword_defaults_;
  std::uint64_t names_version_ = 0;  // 0, which no dictionary has, for one that is not quiet.
};

// A function of a module written in C, the interpreter's or an extension's, known by the name that
// the module's own definition gives it (`io` for `_io`, `_multiarray_umath` for NumPy's
// `numpy.core._multiarray_umath`) and its name there:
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

// A class of the interpreter's own, known by its full name (`_io.TextIOWrapper`): one defined
// statically, in C, as Python code cannot define one. The class once recognised is kept.
class BuiltinClass {
 public:
  constexpr explicit BuiltinClass(std::string_view full_name) : full_name_(full_name) {}

  bool is(Handle candidate);

 private:
  std::string_view full_name_;
  PyObject* known_ = nullptr;  // Owned once recognised, and kept for good.
};

}  // namespace velkardune
