#include "common/module.h"

#include <cstdint>
#include <vector>

#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"
#include "common/text.h"

namespace velkardune {
namespace {

PyModuleDef definition{};
void (*module_body)(const Module&) = nullptr;

// Interned keys and library objects are kept in static storage, which ties us to one interpreter.
std::int64_t owning_interpreter = -1;
// Owned from the start of the body until the interpreter ends, or the body fails.
PyObject* running_module = nullptr;

void warn_of_other_version() {
  if (std::string_view(Py_GetVersion()).starts_with("3.11.")) return;
  checked(PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                           "module '%s' was built for Python 3.11 but runs on %s",
                           definition.m_name, Py_GetVersion()));
}

void run_body(Handle module) {
  const Handle table = PyImport_GetModuleDict();
  const Object name = attr(module, "__name__"_k);
  if (!contains(table, name)) set_item(table, name, module);
  running_module = module.inc_ref().ptr();

  undo_on_error([] { module_body(Module(globals())); },
                [&] {
                  Py_CLEAR(running_module);
                  if (get(table, name).is(module)) {
                    checked(PyObject_DelItem(table.ptr(), name.ptr()));
                  }
                });
}

PyObject* create(PyObject* origin, PyModuleDef* /*definition*/) {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (owning_interpreter == -1) owning_interpreter = interpreter;
  if (owning_interpreter != interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return nullptr;
  }
  return for_interpreter([&] { return checked(PyModule_NewObject(attr(origin, "name"_k).ptr())); });
}

int execute(PyObject* module) {
  if (module == running_module) return 0;
  const Object outcome = steal(for_interpreter([&] {
    if (running_module != nullptr) {
      raise(PyExc_RuntimeError,
            concat({"Module '", definition.m_name,
                    "' has already been imported. Re-initialisation is not supported."}));
    }
    warn_of_other_version();
    run_body(module);
    return none();
  }));
  return outcome ? 0 : -1;
}

[[noreturn]] void raise_misfit(const Signature& signature) {
  raise(PyExc_SystemError,
        concat({signature.qualified_name, ": the call by name does not fit the signature"}));
}

Object tuple_of_names(const std::vector<PyObject*>& names) {
  Object tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  for (std::size_t index = 0; index < names.size(); ++index) {
    PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(index), Py_NewRef(names[index]));
  }
  return tuple;
}

Object call_replacement(Handle found, const Signature& signature,
                        std::span<PyObject* const> values) {
  const std::size_t declared = signature.parameters.size();
  std::vector<PyObject*> arguments;
  arguments.reserve(values.size());
  bool left_out = false;
  for (PyObject* value : values.first(signature.positional_count)) {
    if (value == nullptr) {
      left_out = true;
    } else if (left_out) {
      raise_misfit(signature);  // Python cannot pass it by position.
    } else {
      arguments.push_back(value);
    }
  }
  const std::span<PyObject* const> rest = values.subspan(declared);
  if (left_out && !rest.empty()) raise_misfit(signature);
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  const std::size_t by_position = arguments.size();

  std::vector<PyObject*> keyword_names;
  for (std::size_t index = signature.positional_count; index < declared; ++index) {
    if (values[index] == nullptr) continue;
    arguments.push_back(values[index]);
    keyword_names.push_back(signature.parameters[index].name.ptr());
  }
  const Object names = keyword_names.empty() ? Object() : tuple_of_names(keyword_names);
  return checked(PyObject_Vectorcall(found.ptr(), arguments.data(), by_position, names.ptr()));
}

}  // namespace

void detail::OwnFunction::bind(Handle function, Handle function_name) {
  Py_XSETREF(object, Py_NewRef(function.ptr()));
  Py_XSETREF(name, Py_NewRef(function_name.ptr()));
  signature = &signature_of(function);
}

Object detail::replacement_of(const OwnFunction& own) {
  if (own.object == nullptr) {
    raise(PyExc_SystemError, "a function is called by name before its definition");
  }
  // One read, as Python reads a global once a call: a namespace with a key of a text subclass
  // runs its `__eq__` in each read. What it found is held before any other code can run.
  PyObject* const found = PyDict_GetItemWithError(globals().ptr(), own.name);
  if (found == own.object) return {};
  if (found != nullptr) return borrow(found);
  if (PyErr_Occurred() != nullptr) raise_pending();
  raise_unbound(own.name);
}

Object detail::call_unless_own(const OwnFunction& own, std::span<PyObject*> values) {
  if (own.object == nullptr) {
    raise(PyExc_SystemError, "a function is called by name before its definition");
  }
  const Signature& signature = *own.signature;
  const std::size_t declared = signature.parameters.size();
  if (values.size() < declared || (values.size() > declared && !signature.rest_name)) {
    raise_misfit(signature);
  }
  if (const Object replacement = replacement_of(own)) {
    return call_replacement(replacement, signature, values);
  }
  for (std::size_t index = 0; index < declared; ++index) {
    if (values[index] != nullptr) continue;
    values[index] = signature.parameters[index].fallback.ptr();
    if (values[index] == nullptr) raise_misfit(signature);
  }
  return {};
}

Handle globals() {
  if (running_module == nullptr) raise(PyExc_ImportError, "the module failed to load");
  return PyModule_GetDict(running_module);
}

void Module::import(Key module) const {
  const std::string_view path = module.view();
  set(interned(path.substr(path.rfind('.') + 1)), import_module(module));
}

void Module::import_from(Key module, std::initializer_list<Key> names) const {
  for (const Key name : names) set(name, velkardune::import_from(module, name));
}

void Module::set(Handle name, const Value& value) const {
  set_item(names_, name, value);
}

void Module::add(const Class& description) const {
  add_named(description.build());
}

Object Module::add_named(Handle object) const {
  Object name = interned(utf8(attr(object, "__name__"_k)));
  set(name, object);
  return name;
}

PyObject* detail::define_module(const char* name, void (*body)(const Module&), const char* doc,
                                Conventions conventions) {
  static PyModuleDef_Slot steps[] = {{Py_mod_create, reinterpret_cast<void*>(create)},
                                     {Py_mod_exec, reinterpret_cast<void*>(execute)},
                                     {}};
  if (module_body == nullptr) {
    module_body = body;
    definition.m_base = PyModuleDef_HEAD_INIT;
    definition.m_name = name;
    definition.m_doc = doc;
    definition.m_slots = steps;
    follow_conventions(conventions);
  }
  return PyModuleDef_Init(&definition);
}

}  // namespace velkardune
