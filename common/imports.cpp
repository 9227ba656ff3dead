#include "common/imports.h"

#include "common/call.h"
#include "common/containers.h"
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

}  // namespace

void raise_unbound(Handle name) {
  // Its `name` is what the traceback suggests others for.
  const Object error =
      callee(PyExc_NameError)({concat({"name ", repr_form(name), " is not defined"})});
  set_attr(error, "name"_k, name);
  raise(error);
}

Object import_from(Handle module, Handle name) {
  const Object imported =
      callee(builtin("__import__"_k))({module, none(), none(), tuple_of({name}), 0});
  Object found = find_attr(imported, name);
  if (!found) raise_missing_name(imported, module, name);
  return found;
}

Object loaded_module(Handle name) {
  Object module = steal(PyImport_GetModule(name.ptr()));
  if (!module && PyErr_Occurred() != nullptr) raise_pending();
  return module && PyModule_Check(module.ptr()) ? module : Object();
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
