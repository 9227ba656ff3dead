// Reaching other modules, and the names of this one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/internals.h"  // the version of a module's namespace
#include "common/object.h"

namespace velkardune {

// `import a.b as b` in a function of the running module: what `__import__` answers, given the
// module's namespace as a frame gives its own, then each level below the top read as `from a
// import b` reads it. A stand-in `__import__` is heard, though its answer be in no `sys.modules`.
Object import_module(Handle name);

// `from module import name` in a function of the running module; a missing name is an
// ImportError.
Object import_from(Handle module, Handle name);

// The module of that dotted name in `sys.modules`, if it is a module, or a null object: a module
// that has not been imported is not imported here.
Object loaded_module(Handle name);

// An object of the standard library, read as plain code reads `module.name` after an `import
// module` at load:
//
//   constinit Library deepcopy{"copy"_k, "deepcopy"_k};
//
// The module is imported on first use and its top-level package kept, as the `import` statement
// binds it; then each level of the dotted path and the name are read as attributes at every use,
// so a host that replaces one (`os.path.exists`) after that use is heard. A level read from an
// exact module's own namespace, whose keys are all exact texts, runs no code, so its result stands
// while that namespace keeps its version and is kept till then. A name that plain code binds at
// load with `from module import name` is bound in the module instead, and read with `global`.
// Any thread may use it, with the GIL held; an import lets other threads in, and the first module
// imported is the one kept.
class Library {
 public:
  constexpr Library(Key module, Key name) : module_(module), name_(name) {}

  operator Object();

 private:
  // A namespace read from, at the version of that read; `module` owned, and with it `names`, which
  // a module keeps for its life.
  struct Level {
    PyObject* module = nullptr;
    PyObject* names = nullptr;
    std::uint64_t version = 0;
  };
  static constexpr std::size_t kMostLevels = 4;

  bool is_current() const;
  Object read();

  Key module_;
  Key name_;
  PyObject* top_ = nullptr;  // Owned once imported, and kept for good.
  std::array<Level, kMostLevels> levels_{};
  std::size_t depth_ = 0;       // The levels in use, or 0 while nothing is kept.
  PyObject* object_ = nullptr;  // Owned while kept.
};

// What the built-ins hold under this name now, such as `open`.
inline Object builtin(Handle name) {
  return checked(PyObject_GetItem(PyEval_GetBuiltins(), name.ptr()));
}

// The attribute that the running module has under this name now, as Python reads a global.
Object global(Handle name);

// The namespace of the running module.
Handle globals();

// `global(name)`, read again only when the running module's namespace has changed since, which
// its version tells (a host may replace what the name holds), or when the namespace's keys are
// not all exact texts, whose reads may run a key's `__eq__`, as at every read of a global. Every
// library has its own, as it has its own module. Guarded by the interpreter's lock.
class GlobalName {
 public:
  constexpr explicit GlobalName(Key name) : name_(name) {}

  Key name() const { return name_; }

  // Asked at every use, so the test of the version is inline.
  Object read() {
    PyObject* const names = globals().ptr();
    if (value_ != nullptr && version_ == dict_version(names)) return borrow(value_);
    return read_again(names);
  }

 private:
  Object read_again(PyObject* names);

  Key name_;
  std::uint64_t version_ = 0;
  PyObject* value_ = nullptr;  // Borrowed: the namespace holds it while its version stands.
};
// The NameError of a global that is not bound.
[[noreturn]] void raise_unbound(Handle name);
void set_global(Handle name, const Value& value);

}  // namespace velkardune
