#include "common/module.h"

#include <cstdint>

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

}  // namespace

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

void Module::add_named(Handle object) const {
  set(interned(utf8(attr(object, "__name__"_k))), object);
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
