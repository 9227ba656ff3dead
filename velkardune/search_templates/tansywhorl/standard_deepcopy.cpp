#include "velkardune/search_templates/tansywhorl/standard_deepcopy.h"

#include <array>

#include "common/common.h"
#include "common/internals.h"
#include "common/recognise.h"

namespace velkardune::tansywhorl {
namespace {

// The `copy` module's functions that a deep copy of plain data runs, and the versions of the
// tables they read, as they were when last known to be the module's own.
struct KnownDeepcopy {
  // They share one module's names, which `deepcopy` checks for all.
  bool unchanged() const {
    for (const KnownFunction& function : functions) {
      if (!function.keeps_its_code()) return false;
    }
    return functions[0].unchanged() && dict_version(dispatch.ptr()) == dispatch_version &&
           dict_version(builtins.ptr()) == builtins_version;
  }

  // `deepcopy`, `_keep_alive`, then the copiers of dictionaries, lists, tuples and scalars.
  std::array<KnownFunction, 6> functions;
  Object dispatch;  // `_deepcopy_dispatch`
  Object builtins;  // Those of `deepcopy`, which every one of them shares.
  std::uint64_t dispatch_version = 0;
  std::uint64_t builtins_version = 0;
};

KnownDeepcopy& known_deepcopy() {
  static KnownDeepcopy& known = *new KnownDeepcopy();
  return known;
}

PyFunctionObject* fields_of(Handle function) {
  return reinterpret_cast<PyFunctionObject*>(function.ptr());
}

// A function of the `copy` module, with the same names and built-ins as `deepcopy`, and no
// defaults but `defaults`: none, or `deepcopy` itself.
bool is_copy_function(PyObject* function, StandardFunction& standard, Handle deepcopy,
                      bool defaults_deepcopy) {
  if (function == nullptr || !standard.is(function)) return false;
  const PyFunctionObject* const fields = fields_of(function);
  const PyFunctionObject* const known = fields_of(deepcopy);
  if (fields->func_globals != known->func_globals ||
      fields->func_builtins != known->func_builtins || fields->func_kwdefaults != nullptr) {
    return false;
  }
  PyObject* const defaults = fields->func_defaults;
  if (!defaults_deepcopy) return defaults == nullptr;
  return defaults != nullptr && PyTuple_GET_SIZE(defaults) == 1 &&
         PyTuple_GET_ITEM(defaults, 0) == deepcopy.ptr();
}

bool is_deepcopy_itself(Handle function) {
  static constinit StandardFunction standard{"copy"_k, "deepcopy"_k};
  if (!standard.is(function)) return false;
  const PyFunctionObject* const fields = fields_of(function);
  PyObject* const defaults = fields->func_defaults;
  return fields->func_kwdefaults == nullptr && defaults != nullptr &&
         PyTuple_GET_SIZE(defaults) == 2 && PyTuple_GET_ITEM(defaults, 0) == Py_None;
}

PyObject* entry(Handle dict, PyTypeObject& key) {
  return find_item(dict, reinterpret_cast<PyObject*>(&key)).ptr();  // Held by `dict`.
}

// Read as plain Python reads them, with no key's `__eq__` to run.
bool are_standard_builtins(Handle builtins) {
  static constinit BuiltinFunction id{"builtins", "id"};
  PyObject* const names = builtins.ptr();
  return id.is(quiet_item(names, "id"_k)) &&
         quiet_item(names, "type"_k) == reinterpret_cast<PyObject*>(&PyType_Type) &&
         quiet_item(names, "zip"_k) == reinterpret_cast<PyObject*>(&PyZip_Type) &&
         quiet_item(names, "tuple"_k) == reinterpret_cast<PyObject*>(&PyTuple_Type) &&
         quiet_item(names, "KeyError"_k) == PyExc_KeyError;
}

// The atomic copier, if every plain scalar's kind is copied by it.
PyObject* atomic_copier(Handle dispatch) {
  PyObject* const atomic = entry(dispatch, PyUnicode_Type);
  for (PyTypeObject* kind : {&PyLong_Type, &PyFloat_Type, &PyBool_Type, Py_TYPE(Py_None)}) {
    if (entry(dispatch, *kind) != atomic) return nullptr;
  }
  return atomic;
}

// Recognises `deepcopy` and what it calls afresh, and keeps what it found.
bool recognise(Handle deepcopy) {
  if (!is_deepcopy_itself(deepcopy)) return false;
  static constinit StandardFunction keep_alive{"copy"_k, "_keep_alive"_k};
  static constinit StandardFunction copy_dict{"copy"_k, "_deepcopy_dict"_k};
  static constinit StandardFunction copy_list{"copy"_k, "_deepcopy_list"_k};
  static constinit StandardFunction copy_tuple{"copy"_k, "_deepcopy_tuple"_k};
  static constinit StandardFunction copy_atomic{"copy"_k, "_deepcopy_atomic"_k};
  const KnownFunction standard(deepcopy);
  PyObject* const dispatch = standard.global_entry("_deepcopy_dispatch"_k).ptr();
  if (dispatch == nullptr || !is_exactly(dispatch, PyDict_Type)) return false;
  PyObject* const builtins = fields_of(deepcopy)->func_builtins;
  if (!PyDict_Check(builtins) || !are_standard_builtins(builtins)) return false;
  const std::array<PyObject*, 5> helpers = {
      standard.global_entry("_keep_alive"_k).ptr(), entry(dispatch, PyDict_Type),
      entry(dispatch, PyList_Type), entry(dispatch, PyTuple_Type), atomic_copier(dispatch)};
  if (!is_copy_function(helpers[0], keep_alive, deepcopy, false) ||
      !is_copy_function(helpers[1], copy_dict, deepcopy, true) ||
      !is_copy_function(helpers[2], copy_list, deepcopy, true) ||
      !is_copy_function(helpers[3], copy_tuple, deepcopy, true) ||
      !is_copy_function(helpers[4], copy_atomic, deepcopy, false)) {
    return false;
  }
  KnownDeepcopy& known = known_deepcopy();
  known.functions = {standard,
                     KnownFunction(helpers[0]),
                     KnownFunction(helpers[1]),
                     KnownFunction(helpers[2]),
                     KnownFunction(helpers[3]),
                     KnownFunction(helpers[4])};
  known.dispatch = borrow(dispatch);
  known.builtins = borrow(builtins);
  known.dispatch_version = dict_version(dispatch);
  known.builtins_version = dict_version(builtins);
  return true;
}

}  // namespace

bool is_standard_deepcopy(Handle deepcopy) {
  const KnownDeepcopy& known = known_deepcopy();
  if (known.functions[0].is(deepcopy) && known.unchanged()) return true;
  return recognise(deepcopy);
}

}  // namespace velkardune::tansywhorl
