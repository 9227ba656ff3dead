// A module's entry point and body:
//
//   VELKARDUNE_MODULE(spindlecote, "Universe names.") {
//     module.def<normalise>("_normalize_spindlecote(value: object) -> str");
//   }
//
// A module follows the conventions of a Python module unless its definition names others:
//
//   VELKARDUNE_MODULE(capture, "Adapters.", Conventions::kDeclared) { ... }
//
// The body runs once, in one interpreter of the process. If it throws, the import fails with that
// error and a later import starts again. Every library has its own copy of `common/`, so "the
// running module" is always the one that the code was linked into.
#pragma once

#include <string_view>

#include "common/class.h"
#include "common/function.h"
#include "common/object.h"

namespace velkardune {

// What a module body does: each operation binds names in the module, where `global` finds them.
class Module {
 public:
  explicit Module(Handle names) : names_(names) {}

  // `import package.name as name`.
  void import(Key module) const;
  // `from module import names...`.
  void import_from(Key module, std::initializer_list<Key> names) const;

  void set(Handle name, const Value& value) const;
  void add(const Class& description) const;

  template <auto Function>
  void def(std::string_view signature, std::string_view description = {}) const {
    add_named(make_function({}, signature, body_of<Function>(), description));
  }

 private:
  void add_named(Handle object) const;

  Handle names_;
};

namespace detail {
PyObject* define_module(const char* name, void (*body)(const Module&), const char* doc,
                        Conventions conventions = Conventions::kPython);
}

}  // namespace velkardune

#define VELKARDUNE_MODULE(name, ...)                                             \
  static void module_body(const ::velkardune::Module& module);                   \
  PyMODINIT_FUNC PyInit_##name() {                                               \
    return ::velkardune::detail::define_module(#name, module_body, __VA_ARGS__); \
  }                                                                              \
  static void module_body(const ::velkardune::Module& module)
