// Reaching other modules, and the names of this one.
#pragma once

#include "common/object.h"

namespace velkardune {

// Imports a module by its dotted name and returns that module.
inline Object import_module(Handle name) {
  return checked(PyImport_Import(name.ptr()));
}

// `from module import name`; a missing name is an ImportError.
Object import_from(Handle module, Handle name);

// The module of that dotted name in `sys.modules`, if it is a module, or a null object: a module
// that has not been imported is not imported here.
Object loaded_module(Handle name);

// An object of the standard library, imported on first use and then kept for good:
//
//   constinit Library deepcopy{"copy"_k, "deepcopy"_k};
//
// What a host may replace is bound in the module instead, and read with `global`. Any thread may
// use it first, with the GIL held; an import lets other threads in, and the first object imported
// is the one kept.
class Library {
 public:
  constexpr Library(Key module, Key name) : module_(module), name_(name) {}

  operator Handle() {
    if (object_ == nullptr) keep_first(object_, import_from(module_, name_).release().ptr());
    return object_;
  }

 private:
  Key module_;
  Key name_;
  PyObject* object_ = nullptr;
};

// What the built-ins hold under this name now, such as `open`.
inline Object builtin(Handle name) {
  return checked(PyObject_GetItem(PyEval_GetBuiltins(), name.ptr()));
}

// The attribute that the running module has under this name now, as Python reads a global.
Object global(Handle name);
// The NameError of a global that is not bound.
[[noreturn]] void raise_unbound(Handle name);
void set_global(Handle name, const Value& value);

// The namespace of the running module.
Handle globals();

}  // namespace velkardune
