/*
 * Recognises functions by reading the interpreter's own structures instead of looking up
 * attributes on them. Python functions are matched by module, names and source file, built-in ones
 * by their module's definition. KnownFunction then keeps what a function consisted of, so later
 * checks need only compare pointers and a version number.
 */
#include "velkardune/search_templates/tansywhorl/library_functions.h"

#include "common/common.h"
#include "common/internals.h"

namespace velkardune::tansywhorl {
namespace {

PyFunctionObject* as_function(Handle function) {
  return reinterpret_cast<PyFunctionObject*>(function.ptr());
}

PyCodeObject* code_of(Handle function) {
  return reinterpret_cast<PyCodeObject*>(as_function(function)->func_code);
}

bool is_text_equal(PyObject* text, Handle expected) {
  return text != nullptr && is_exactly(text, PyUnicode_Type) && equal(text, expected);
}

// The `__file__` of the imported module `module`, read from its namespace, where no code runs.
PyObject* file_of_module(Key module) {
  // Looks only among modules already imported and never triggers an import. Null without a pending
  // error means the module is absent; with one, the lookup itself failed.
  const Object imported = steal(PyImport_GetModule(module.ptr()));
  if (!imported) {
    if (PyErr_Occurred() != nullptr) raise_pending();
    return nullptr;
  }
  if (!PyModule_Check(imported.ptr())) return nullptr;
  PyObject* const names = PyModule_GetDict(imported.ptr());
  return names == nullptr ? nullptr : find_item(names, "__file__"_k).ptr();  // Held by `names`.
}

}  // namespace

bool is_library_function(Handle function, Key module, Key qualname) {
  if (!PyFunction_Check(function.ptr())) return false;
  const PyFunctionObject* const fields = as_function(function);
  const PyCodeObject* const code = code_of(function);
  if (!is_text_equal(fields->func_module, module) ||
      !is_text_equal(fields->func_qualname, qualname) ||
      !is_text_equal(code->co_qualname, qualname)) {
    return false;
  }
  // Names alone can be assigned to any function, so the code's file must also match the module's.
  PyObject* const file = file_of_module(module);
  return file != nullptr && is_text_equal(code->co_filename, borrow(file));
}

bool is_builtin_function(Handle function, std::string_view module, std::string_view name) {
  if (!PyCFunction_Check(function.ptr())) return false;
  const auto* const fields = reinterpret_cast<PyCFunctionObject*>(function.ptr());
  // For a module-level built-in, m_self is the module; for a bound method such as [].append it is
  // the list, which is rejected here.
  if (fields->m_self == nullptr || !PyModule_Check(fields->m_self)) return false;
  const PyModuleDef* const definition = PyModule_GetDef(fields->m_self);
  return definition != nullptr && definition->m_name == module && fields->m_ml->ml_name == name;
}

// The function must be a Python function, as the casts are unchecked. Owning references keeps the
// old objects alive, so a replacement cannot reuse their address and pass the pointer comparisons.
KnownFunction::KnownFunction(Handle function)
    : function_(borrow(function)),
      code_(borrow(as_function(function)->func_code)),
      defaults_(borrow(as_function(function)->func_defaults)),
      keyword_defaults_(borrow(as_function(function)->func_kwdefaults)),
      globals_version_(dict_version(as_function(function)->func_globals)) {}

PyObject* KnownFunction::global(Handle name) const {
  return find_item(as_function(function_)->func_globals, name).ptr();  // Held by the namespace.
}

}  // namespace velkardune::tansywhorl
