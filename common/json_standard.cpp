#include "common/json_standard.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/call.h"
#include "common/internals.h"  // the versions of namespaces and classes
#include "common/recognise.h"

namespace velkardune {
namespace {

constinit StandardFunction standard_dumps{"json"_k, "dumps"_k};

// The encoder class's own attributes: four methods and the two separators.
constexpr std::size_t kClassEntries = 10;
constinit std::array<Key, 4> method_names = {"__init__"_k, "default"_k, "encode"_k, "iterencode"_k};
constinit std::array<StandardFunction, 4> standard_methods = {{
    {"json.encoder"_k, "JSONEncoder.__init__"_k},
    {"json.encoder"_k, "JSONEncoder.default"_k},
    {"json.encoder"_k, "JSONEncoder.encode"_k},
    {"json.encoder"_k, "JSONEncoder.iterencode"_k},
}};

constinit BuiltinFunction c_escape_ascii{"_json", "encode_basestring_ascii"};
constinit BuiltinFunction c_escape{"_json", "encode_basestring"};
constinit BuiltinFunction builtin_isinstance{"builtins", "isinstance"};

// What was found standard, with the versions it was read at; borrowed, since each namespace holds
// what was read from it while its version stands.
struct Found {
  PyObject* json_names = nullptr;
  std::uint64_t json_version = 0;
  PyObject* encoder_names = nullptr;
  std::uint64_t encoder_version = 0;
  PyObject* builtin_names = nullptr;
  std::uint64_t builtin_version = 0;
  PyTypeObject* encoder_class = nullptr;
  unsigned int class_version = 0;
  PyObject* dumps = nullptr;
  PyObject* defaults = nullptr;
  std::uint64_t defaults_version = 0;
  std::array<PyObject*, 4> methods{};
};

Found found;

// What the global `name` of code in the namespace `names` finds: the namespace's own, else the
// built-in, as long as neither lookup can run code.
PyObject* global_of(PyObject* names, PyObject* builtin_names, Key name) {
  if (!PyDict_CheckExact(names) || !reads_quietly(names)) return nullptr;
  return quiet_item(names, name) == nullptr ? quiet_item(builtin_names, name) : nullptr;
}

// `JSONEncoder` as its module defines it: a plain class whose own attributes are the standard
// ones, made and read the ordinary way.
bool is_standard_class(PyObject* candidate, Found& reading) {
  if (candidate == nullptr || !Py_IS_TYPE(candidate, &PyType_Type)) return false;
  auto* const type = reinterpret_cast<PyTypeObject*>(candidate);
  if (type->tp_base != &PyBaseObject_Type || type->tp_new != PyBaseObject_Type.tp_new ||
      type->tp_getattro != PyObject_GenericGetAttr ||
      type->tp_setattro != PyObject_GenericSetAttr ||
      PyDict_GET_SIZE(type->tp_dict) != kClassEntries) {
    return false;
  }
  for (std::size_t index = 0; index < method_names.size(); ++index) {
    PyObject* const method = quiet_item(type->tp_dict, method_names[index]);
    if (!standard_methods[index].is(method)) return false;
    reading.methods[index] = method;
  }
  for (const Key separator : {"item_separator"_k, "key_separator"_k}) {
    PyObject* const value = quiet_item(type->tp_dict, separator);
    if (value == nullptr || !PyUnicode_CheckExact(value)) return false;
  }
  reading.encoder_class = type;
  reading.class_version = class_version(type);
  return reading.class_version != 0;
}

// The C encoder: a class of `_json`'s that no Python code could have made, since such a class can
// always be subclassed.
bool is_c_encoder(PyObject* candidate) {
  if (candidate == nullptr || !PyType_Check(candidate)) return false;
  auto* const type = reinterpret_cast<PyTypeObject*>(candidate);
  return !PyType_HasFeature(type, Py_TPFLAGS_BASETYPE) &&
         std::strcmp(type->tp_name, "_json.Encoder") == 0;
}

// The keyword defaults of `dumps` that the writer leaves to it, at their standard values.
bool has_standard_defaults(PyObject* defaults) {
  const std::array<std::pair<Key, PyObject*>, 5> standard = {{
      {"skipkeys"_k, Py_False},
      {"check_circular"_k, Py_True},
      {"cls"_k, Py_None},
      {"indent"_k, Py_None},
      {"default"_k, Py_None},
  }};
  for (const auto& [name, value] : standard) {
    if (quiet_item(defaults, name) != value) return false;
  }
  return true;
}

// The built-ins that the encoder's methods read.
bool has_standard_builtins(PyObject* names, PyObject* builtin_names) {
  const std::array<std::pair<Key, PyTypeObject*>, 4> classes = {{
      {"str"_k, &PyUnicode_Type},
      {"float"_k, &PyFloat_Type},
      {"list"_k, &PyList_Type},
      {"tuple"_k, &PyTuple_Type},
  }};
  for (const auto& [name, type] : classes) {
    if (global_of(names, builtin_names, name) != reinterpret_cast<PyObject*>(type)) return false;
  }
  return builtin_isinstance.is(global_of(names, builtin_names, "isinstance"_k));
}

bool read_everything(Handle json, Found& reading) {
  reading.json_names = PyModule_GetDict(json.ptr());
  reading.json_version = dict_version(reading.json_names);
  reading.dumps = quiet_item(reading.json_names, "dumps"_k);
  if (!standard_dumps.is(reading.dumps)) return false;
  reading.defaults = PyFunction_GET_KW_DEFAULTS(reading.dumps);
  if (reading.defaults == nullptr || !has_standard_defaults(reading.defaults)) return false;
  reading.defaults_version = dict_version(reading.defaults);
  if (!is_standard_class(quiet_item(reading.json_names, "JSONEncoder"_k), reading)) return false;

  // The namespace and the built-ins that the encoder's methods were made with, and read.
  PyObject* const names = PyFunction_GET_GLOBALS(reading.methods[0]);
  PyObject* const builtin_names =
      reinterpret_cast<PyFunctionObject*>(reading.methods[0])->func_builtins;
  for (PyObject* const method : reading.methods) {
    if (reinterpret_cast<PyFunctionObject*>(method)->func_builtins != builtin_names) return false;
  }
  if (!PyDict_CheckExact(builtin_names)) return false;
  reading.encoder_names = names;
  reading.encoder_version = dict_version(names);
  reading.builtin_names = builtin_names;
  reading.builtin_version = dict_version(builtin_names);
  return is_c_encoder(quiet_item(names, "c_make_encoder"_k)) &&
         c_escape_ascii.is(quiet_item(names, "encode_basestring_ascii"_k)) &&
         c_escape.is(quiet_item(names, "encode_basestring"_k)) &&
         has_standard_builtins(names, builtin_names);
}

// Whether nothing read has changed since it was found standard. The functions are asked again:
// their code may have been replaced in place, and no function is known under a profiler.
bool is_unchanged(Handle json) {
  if (found.dumps == nullptr || PyModule_GetDict(json.ptr()) != found.json_names ||
      dict_version(found.json_names) != found.json_version ||
      dict_version(found.encoder_names) != found.encoder_version ||
      dict_version(found.builtin_names) != found.builtin_version ||
      class_version(found.encoder_class) != found.class_version ||
      PyFunction_GET_KW_DEFAULTS(found.dumps) != found.defaults ||
      dict_version(found.defaults) != found.defaults_version || !standard_dumps.is(found.dumps)) {
    return false;
  }
  for (std::size_t index = 0; index < found.methods.size(); ++index) {
    if (!standard_methods[index].is(found.methods[index])) return false;
  }
  return true;
}

}  // namespace

bool dumps_is_standard(Handle json) {
  if (is_unchanged(json)) return true;
  Found reading;
  if (!read_everything(json, reading)) {
    found = Found();
    return false;
  }
  found = reading;
  return true;
}

}  // namespace velkardune
