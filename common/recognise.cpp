#include "common/recognise.h"

#include "common/call.h"  // quiet_item, reads_quietly
#include "common/containers.h"
#include "common/imports.h"
#include "common/internals.h"  // the interpreter's configuration: where its standard library is

namespace velkardune {
namespace {

// The file of the standard library that a module of that dotted name is compiled from, as the
// import system names it in the code it compiles: the module's own file, or a package's
// `__init__.py`.
Object standard_file(Handle module, bool package) {
  const wchar_t* const library = _Py_GetConfig()->stdlib_dir;
  if (library == nullptr) return {};
  const Object directory = checked(PyUnicode_FromWideChar(library, -1));
  const Object path = checked(PyUnicode_Replace(module.ptr(), "."_k.ptr(), "/"_k.ptr(), -1));
  return checked(PyUnicode_FromFormat(package ? "%U/%U/__init__.py" : "%U/%U.py", directory.ptr(),
                                      path.ptr()));
}

bool is_standard_file(PyObject* file, Handle module) {
  const Object own = standard_file(module, false);
  if (own && same_text(file, own)) return true;
  const Object package = standard_file(module, true);
  return package && same_text(file, package);
}

// Lets go of the old references only once the new ones are in place, as letting go can run code.
void replace_kept(PyObject*& slot, PyObject* made) {
  PyObject* const old = slot;
  slot = Py_NewRef(made);
  Py_XDECREF(old);
}

// Whether the namespace of a loaded module names `file` as its own. Not known where reading it
// could run a key's `__eq__`.
bool is_module_file(PyObject* file, PyObject* names) {
  PyObject* const own = quiet_item(names, "__file__"_k);
  return own != nullptr && PyUnicode_CheckExact(own) && same_text(file, own);
}

}  // namespace

bool same_text(PyObject* text, Handle expected) {
  return text != nullptr && PyUnicode_Check(text) && PyUnicode_Compare(text, expected.ptr()) == 0;
}

bool ModuleFunction::is(Handle candidate) {
  PyObject* const function = candidate.ptr();
  if (function == nullptr || !PyFunction_Check(function) || is_traced()) return false;
  PyObject* const code = PyFunction_GET_CODE(function);
  PyObject* const names = PyFunction_GET_GLOBALS(function);
  return (code == code_ && names == names_) || recognise(code, names);
}

bool ModuleFunction::recognise(PyObject* code, PyObject* names) {
  const auto* compiled = reinterpret_cast<PyCodeObject*>(code);
  if (!same_text(compiled->co_qualname, qualified_name_)) return false;
  if (origin_ == Origin::kStandardLibrary && !is_standard_file(compiled->co_filename, module_)) {
    return false;
  }
  const Object module = loaded_module(module_);
  if (!module || PyModule_GetDict(module.ptr()) != names) return false;
  if (origin_ == Origin::kModuleFile && !is_module_file(compiled->co_filename, names)) {
    return false;
  }
  replace_kept(code_, code);
  replace_kept(names_, names);
  return true;
}

KnownFunction::KnownFunction(Handle function) {
  const auto* const fields = reinterpret_cast<PyFunctionObject*>(function.ptr());
  function_ = borrow(function);
  code_ = borrow(fields->func_code);
  defaults_ = borrow(fields->func_defaults);
  keyword_defaults_ = borrow(fields->func_kwdefaults);
  names_version_ = reads_quietly(fields->func_globals) ? dict_version(fields->func_globals) : 0;
}

Handle KnownFunction::global_entry(Handle name) const {
  return quiet_item(reinterpret_cast<PyFunctionObject*>(function_.ptr())->func_globals, name);
}

bool BuiltinFunction::is(Handle candidate) {
  PyObject* const function = candidate.ptr();
  if (function == nullptr || is_traced()) return false;
  if (function == known_) return true;
  if (!recognise(function)) return false;
  replace_kept(known_, function);
  return true;
}

bool BuiltinFunction::recognise(PyObject* candidate) const {
  if (!Py_IS_TYPE(candidate, &PyCFunction_Type)) return false;
  PyObject* const module = PyCFunction_GET_SELF(candidate);
  if (module == nullptr || !PyModule_Check(module)) return false;
  const PyModuleDef* const definition = PyModule_GetDef(module);
  if (definition == nullptr || definition->m_name == nullptr || module_ != definition->m_name ||
      definition->m_methods == nullptr) {
    return false;
  }
  const PyMethodDef* const entry = reinterpret_cast<PyCFunctionObject*>(candidate)->m_ml;
  for (const PyMethodDef* method = definition->m_methods; method->ml_name != nullptr; ++method) {
    if (method == entry) return name_ == method->ml_name;
  }
  return false;
}

bool BuiltinClass::is(Handle candidate) {
  PyObject* const found = candidate.ptr();
  if (found == known_) return found != nullptr;
  if (!PyType_Check(found)) return false;
  auto* const type = reinterpret_cast<PyTypeObject*>(found);
  if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) || full_name_ != type->tp_name) return false;
  replace_kept(known_, found);
  return true;
}

}  // namespace velkardune
