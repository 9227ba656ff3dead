// Functions of the standard library, known by what they are and never by what was seen first, for
// the shortcuts that stand in for them.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/internals.h"
#include "common/object.h"

namespace velkardune::tansywhorl {

// A Python function that the imported module `module` defined as `qualname`: its own qualified
// name, its code's, and its code's file, which must be the module's.
bool is_library_function(Handle function, Key module, Key qualname);

// A function of the built-in module `module` (such as `_operator`) under that name.
bool is_builtin_function(Handle function, std::string_view module, std::string_view name);

// A Python function as it stood when it was known: its code, its defaults and the version of its
// module's names. Python code can change any of them without making a new function, so what was
// known of it stands only while `unchanged()`.
class KnownFunction {
 public:
  KnownFunction() = default;
  explicit KnownFunction(Handle function);

  bool is(Handle function) const { return function.ptr() == function_.ptr(); }

  // Whether its code and defaults are still those it had. Asked at every use, so inline.
  bool keeps_its_code() const {
    const auto* const fields = reinterpret_cast<const PyFunctionObject*>(function_.ptr());
    return fields != nullptr && fields->func_code == code_.ptr() &&
           fields->func_defaults == defaults_.ptr() &&
           fields->func_kwdefaults == keyword_defaults_.ptr();
  }

  // And whether its module's names are at the same version.
  bool unchanged() const {
    return keeps_its_code() &&
           dict_version(reinterpret_cast<PyFunctionObject*>(function_.ptr())->func_globals) ==
               globals_version_;
  }

  // The entry that its module's names hold under `name`, or null.
  PyObject* global(Handle name) const;
  Handle defaults() const { return defaults_; }

 private:
  Object function_;
  Object code_;
  Object defaults_;
  Object keyword_defaults_;
  std::uint64_t globals_version_ = 0;
};

}  // namespace velkardune::tansywhorl
