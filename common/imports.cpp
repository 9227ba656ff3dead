#include "common/imports.h"

#include <cstddef>
#include <utility>

#include "common/call.h"
#include "common/containers.h"
#include "common/internals.h"  // the version of a module's namespace
#include "common/text.h"

namespace velkardune {
namespace {

[[noreturn]] void raise_missing_name(Handle module, Handle module_name, Handle name) {
  const Object file = optional_attr(module, "__file__"_k);
  const Object message =
      concat({"cannot import name ", repr_form(name), " from ", repr_form(module_name), " (",
              text_form(truthy_or(file, "unknown location"_k)), ")"});
  PyErr_SetImportError(message.ptr(), module_name.ptr(), file.ptr());
  raise_pending();
}

// What `sys.modules` holds under `name`, of any type, or null.
Object loaded(Handle name) {
  Object found = steal(PyImport_GetModule(name.ptr()));
  if (!found && PyErr_Occurred() != nullptr) raise_pending();
  return found;
}

// The parts of a dotted name, interned, so that reading each level finds its key at once. The
// names imported at calls and read by a `Library` are few, and mostly keys that live for ever:
// the last ones are kept, each with its name, and a name that is not a key may take the place of
// another. Guarded by the interpreter's lock.
Object parts_of(Handle name) {
  struct Split {
    PyObject* name;
    PyObject* parts;
  };
  static constinit std::array<Split, 8> kept{};
  static constinit std::size_t next = 0;
  for (const Split& split : kept) {
    if (split.name == name.ptr()) return borrow(split.parts);
  }
  const Object parts = checked(PyUnicode_Split(name.ptr(), "."_k.ptr(), -1));
  for (Py_ssize_t at = 0; at < PyList_GET_SIZE(parts.ptr()); ++at) {
    PyObject** const part = &PyList_GET_ITEM(parts.ptr(), at);
    PyUnicode_InternInPlace(part);
  }
  Split& slot = kept[next++ % kept.size()];
  const Split old = slot;
  slot = {Py_NewRef(name.ptr()), Object(parts).release().ptr()};
  Py_XDECREF(old.name);
  Py_XDECREF(old.parts);
  return borrow(slot.parts);
}

// `__import__(name, globals(), None, from_list, 0)`, as a function's import statement calls it.
// Without a from-list, the top-level package of a dotted name, as `import a.b` binds `a`.
Object call_import(Handle name, Handle from_list) {
  return callee(builtin("__import__"_k))({name, globals(), none(), from_list, 0});
}

// What `from module import name` binds, once `module` is imported, or null: its attribute or,
// as the interpreter's own `from` finds a submodule not yet bound on its package (in a cycle of
// imports, or one put in `sys.modules` alone), the entry in `sys.modules`.
Object find_from(Handle module, Handle name) {
  if (Object found = find_attr(module, name)) return found;
  const Object package = find_attr(module, "__name__"_k);
  if (!package || !PyUnicode_Check(package.ptr())) return {};
  return loaded(checked(PyUnicode_FromFormat("%U.%U", package.ptr(), name.ptr())));
}

// The entry of an exact module's own namespace that `module.name` gives with no code run, or
// null where the read could run code or finds nothing there (then a real attribute read must be
// made). `ModuleType` defines none of the names read here.
PyObject* quiet_entry(PyObject* module, Handle name) {
  return Py_IS_TYPE(module, &PyModule_Type) ? quiet_item(PyModule_GetDict(module), name) : nullptr;
}

}  // namespace

Library::operator Object() {
  if (is_current()) return borrow(object_);
  return read();
}

bool Library::is_current() const {
  if (depth_ == 0) return false;
  for (std::size_t level = 0; level < depth_; ++level) {
    PyObject* const module = levels_[level].module;
    if (!Py_IS_TYPE(module, &PyModule_Type) ||
        dict_version(levels_[level].names) != levels_[level].version) {
      return false;
    }
  }
  return true;
}

// Reads each level as `getattr` does, and keeps the result where no level could run code. What it
// lets go of goes only once the new entries are in place, as letting go can run code.
Object Library::read() {
  if (top_ == nullptr) keep_first(top_, call_import(module_, none()).release().ptr());
  const Object parts = parts_of(module_);  // Held: a level's read may run code that imports.
  const auto count = static_cast<std::size_t>(PyList_GET_SIZE(parts.ptr()));
  std::array<Object, kMostLevels> modules;
  std::array<std::uint64_t, kMostLevels> versions{};
  bool quiet = count <= kMostLevels;
  Object found = borrow(top_);
  for (std::size_t level = 0; level < count; ++level) {
    const auto next = static_cast<Py_ssize_t>(level + 1);
    const Handle name = level + 1 < count ? PyList_GET_ITEM(parts.ptr(), next) : name_.ptr();
    PyObject* const entry = quiet ? quiet_entry(found.ptr(), name) : nullptr;
    if (entry == nullptr) {
      quiet = false;
      found = attr(found, name);
      continue;
    }
    versions[level] = dict_version(PyModule_GetDict(found.ptr()));
    modules[level] = std::exchange(found, borrow(entry));
  }
  if (!quiet) return found;
  const std::array<Level, kMostLevels> old = levels_;
  PyObject* const old_object = object_;
  for (std::size_t level = 0; level < kMostLevels; ++level) {
    PyObject* const module = level < count ? modules[level].release().ptr() : nullptr;
    levels_[level] = module ? Level{module, PyModule_GetDict(module), versions[level]} : Level{};
  }
  depth_ = count;
  object_ = Object(found).release().ptr();
  for (const Level& level : old) Py_XDECREF(level.module);
  Py_XDECREF(old_object);
  return found;
}

void raise_unbound(Handle name) {
  // Its `name` is what the traceback suggests others for.
  const Object error =
      callee(PyExc_NameError)({concat({"name ", repr_form(name), " is not defined"})});
  set_attr(error, "name"_k, name);
  raise(error);
}

Object import_module(Handle name) {
  Object module = call_import(name, none());
  const Object parts = parts_of(name);  // Held: a level's read may run code that imports.
  for (Py_ssize_t at = 1; at < PyList_GET_SIZE(parts.ptr()); ++at) {
    const Handle part = PyList_GET_ITEM(parts.ptr(), at);
    Object found = find_from(module, part);
    if (!found) {
      const Object above = checked(PyList_GetSlice(parts.ptr(), 0, at));
      raise_missing_name(module, checked(PyUnicode_Join("."_k.ptr(), above.ptr())), part);
    }
    module = std::move(found);
  }
  return module;
}

Object import_from(Handle module, Handle name) {
  const Object imported = call_import(module, tuple_of({name}));
  Object found = find_from(imported, name);
  if (!found) raise_missing_name(imported, module, name);
  return found;
}

Object loaded_module(Handle name) {
  Object module = loaded(name);
  return module && PyModule_Check(module.ptr()) ? module : Object();
}

Object GlobalName::read_again(PyObject* names) {
  const std::uint64_t before = dict_version(names);
  Object found = global(name_);
  // A lookup can run a key's `__eq__`, which may change the namespace and drop what it found;
  // and where one could run, it runs at every read.
  const bool unchanged = dict_version(names) == before;
  value_ = unchanged && reads_quietly(names) ? found.ptr() : nullptr;
  version_ = before;
  return found;
}

Object global(Handle name) {
  Object found = find_item(globals(), name);
  if (!found) raise_unbound(name);
  return found;
}

void set_global(Handle name, const Value& value) {
  set_item(globals(), name, value);
}

}  // namespace velkardune
