// The square solve without NumPy's Python wrapper, where the wrapper is NumPy's own.
//
// For a square float64 matrix and a float64 vector of NumPy's own class, `numpy.linalg.solve` runs
// a dispatcher, its implementation and seven helpers of `numpy.linalg.linalg` (shapes, types, the
// error state), none of which can raise for such arrays, and then hands back what the routine
// `solve1` returns. The wrapper is taken for NumPy's own only when each of these is recognised by
// what it is (a function of its module, qualified name and file; a C function of its module and
// name; a class by identity), and is skipped only while every one of them, and every name that
// they read, is as it was then: the same code, defaults and cells, and namespaces at the same
// versions.
#include <array>
#include <string_view>
#include <vector>

#include "common/array.h"
#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"
#include "common/internals.h"

namespace velkardune {
namespace {

constexpr std::array kHelpers = {
    "_makearray",        "_assert_stacked_2d",      "_assert_stacked_square",
    "_commonType",       "isComplexType",           "_realType",
    "_solve_dispatcher", "get_linalg_error_extobj", "_raise_linalgerror_singular"};

bool is_text(PyObject* text, std::string_view expected) {
  if (text == nullptr || !PyUnicode_CheckExact(text)) return false;
  Py_ssize_t size = 0;
  const char* const characters = PyUnicode_AsUTF8AndSize(text, &size);
  if (characters == nullptr) {
    PyErr_Clear();
    return false;
  }
  return std::string_view(characters, static_cast<std::size_t>(size)) == expected;
}

// Whether a module has this name; a module of another class does not count.
bool is_module(PyObject* module, std::string_view name) {
  if (module == nullptr || !PyModule_CheckExact(module)) return false;
  const Object found = steal(PyModule_GetNameObject(module));
  PyErr_Clear();
  return is_text(found.ptr(), name);
}

// A function, as against anything else that can be called, of this module, name and file.
bool is_function(PyObject* object, std::string_view module, std::string_view name, PyObject* file) {
  if (object == nullptr || !Py_IS_TYPE(object, &PyFunction_Type)) return false;
  auto* const function = reinterpret_cast<PyFunctionObject*>(object);
  const PyObject* const filename =
      reinterpret_cast<PyCodeObject*>(function->func_code)->co_filename;
  return is_text(function->func_module, module) && is_text(function->func_qualname, name) &&
         PyUnicode_Compare(const_cast<PyObject*>(filename), file) == 0;
}

// A function of the interpreter's or an extension's, of the module `owner` and this name.
bool is_c_function(PyObject* object, PyObject* owner, std::string_view name) {
  return object != nullptr && PyCFunction_CheckExact(object) &&
         PyCFunction_GET_SELF(object) == owner &&
         std::string_view(reinterpret_cast<PyCFunctionObject*>(object)->m_ml->ml_name) == name;
}

// What a function runs, as it was when it was seen.
struct FunctionState {
  PyObject* function;
  PyObject* code;
  PyObject* defaults;
  PyObject* keyword_defaults;
  PyObject* closure;

  static FunctionState of(PyObject* object) {
    auto* const function = reinterpret_cast<PyFunctionObject*>(object);
    return {object, function->func_code, function->func_defaults, function->func_kwdefaults,
            function->func_closure};
  }
  bool stands() const { return of(function) == *this; }
  bool operator==(const FunctionState&) const = default;
};

struct DictState {
  PyObject* dict;
  std::uint64_t version;
  bool stands() const { return dict_version(dict) == version; }
};

// Kept for good, from the first call that finds NumPy's own `solve`, and found again whenever
// anything of it changed.
struct OwnSolve {
  PyObject* solve = nullptr;
  PyObject* routine = nullptr;
  PyObject* error_handling = nullptr;  // What the wrapper hands the routine: its `extobj`.
  std::vector<FunctionState> functions;
  std::vector<DictState> namespaces;
  std::vector<PyObject*> cell_contents;  // Of the wrapper's cells, in order.
  PyObject* error_states = nullptr;      // The list of which `error_handling` is a copy.
  std::vector<PyObject*> error_state_items;
  PyObject* held = nullptr;  // A list of all of the above, so that no address is given again.

  bool stands(PyObject* found) const {
    if (found != solve) return false;
    for (const FunctionState& function : functions) {
      if (!function.stands()) return false;
    }
    for (const DictState& space : namespaces) {
      if (!space.stands()) return false;
    }
    PyObject* const cells = FunctionState::of(solve).closure;
    for (std::size_t index = 0; index < cell_contents.size(); ++index) {
      if (PyCell_GET(PyTuple_GET_ITEM(cells, index)) != cell_contents[index]) return false;
    }
    const std::span<PyObject*> states(reinterpret_cast<PyListObject*>(error_states)->ob_item,
                                      static_cast<std::size_t>(PyList_GET_SIZE(error_states)));
    return std::ranges::equal(states, error_state_items);
  }
};

PyObject* cell_named(PyObject* function, std::string_view name) {
  auto* const code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function));
  PyObject* const names = PyCode_GetFreevars(code);
  PyObject* const cells = PyFunction_GET_CLOSURE(function);
  PyObject* found = nullptr;
  for (Py_ssize_t index = 0; names != nullptr && cells != nullptr &&
                             index < PyTuple_GET_SIZE(names) && index < PyTuple_GET_SIZE(cells);
       ++index) {
    if (is_text(PyTuple_GET_ITEM(names, index), name)) {
      found = PyCell_GET(PyTuple_GET_ITEM(cells, index));
    }
  }
  Py_XDECREF(names);
  return found;
}

PyObject* entry(PyObject* dict, const char* name) {
  return dict == nullptr ? nullptr : PyDict_GetItemString(dict, name);
}

// The namespaces of NumPy's `linalg` and of its wrappers, and the file of the first.
struct NumpyModules {
  PyObject* linalg = nullptr;
  PyObject* overrides = nullptr;
  PyObject* file = nullptr;

  static NumpyModules find() {
    // As loaded, read with no attribute of a package: reading one is no step of a fit.
    const auto namespace_of = [](Key name) -> PyObject* {
      const Object module = loaded_module(name);
      return module && PyModule_CheckExact(module.ptr()) ? PyModule_GetDict(module.ptr()) : nullptr;
    };
    NumpyModules found{namespace_of("numpy.linalg.linalg"_k),
                       namespace_of("numpy.core.overrides"_k)};
    found.file = entry(found.linalg, "__file__");
    return found;
  }
};

// The implementation that NumPy's wrapper `solve` calls, or null where `solve` is not that.
PyObject* implementation_of(PyObject* solve, const NumpyModules& numpy) {
  const Object internals = checked(PyUnicode_FromString("<__array_function__ internals>"));
  if (numpy.file == nullptr || numpy.overrides == nullptr ||
      !is_function(solve, "numpy.linalg", "solve", internals.ptr()) ||
      PyFunction_GET_GLOBALS(solve) != numpy.overrides) {
    return nullptr;
  }
  PyObject* const implementation = cell_named(solve, "implementation");
  if (!is_function(implementation, "numpy.linalg.linalg", "solve", numpy.file) ||
      PyFunction_GET_GLOBALS(implementation) != numpy.linalg ||
      cell_named(solve, "dispatcher") != entry(numpy.linalg, "_solve_dispatcher") ||
      cell_named(solve, "public_api") != solve) {
    return nullptr;
  }
  return implementation;
}

// The C functions and classes that the wrapper and its helpers read, the routine, and the
// namespaces they are read from; false where one is not what NumPy and the interpreter made.
bool find_names(OwnSolve& own, PyObject* implementation, const NumpyModules& numpy) {
  PyObject* const builtins = reinterpret_cast<PyFunctionObject*>(implementation)->func_builtins;
  PyObject* const builtins_module = PyImport_AddModule("builtins");  // Borrowed.
  PyObject* const umath = entry(numpy.linalg, "_umath_linalg");
  PyObject* const umath_names =
      is_module(umath, "numpy.linalg._umath_linalg") ? PyModule_GetDict(umath) : nullptr;
  PyObject* const dispatch = entry(numpy.overrides, "implement_array_function");
  PyObject* const multiarray =
      PyCFunction_Check(dispatch) ? PyCFunction_GET_SELF(dispatch) : nullptr;
  PyObject* const real_types = entry(numpy.linalg, "_real_types_map");
  own.routine = entry(umath_names, "solve1");
  own.error_states = entry(numpy.linalg, "_linalg_error_extobj");
  const bool found = builtins != nullptr &&
                     is_c_function(entry(builtins, "getattr"), builtins_module, "getattr") &&
                     is_c_function(entry(builtins, "issubclass"), builtins_module, "issubclass") &&
                     entry(builtins, "list") == reinterpret_cast<PyObject*>(&PyList_Type) &&
                     is_module(multiarray, "numpy.core._multiarray_umath") &&
                     is_c_function(dispatch, multiarray, "implement_array_function") &&
                     own.routine != nullptr &&
                     std::string_view(Py_TYPE(own.routine)->tp_name) == "numpy.ufunc" &&
                     own.error_states != nullptr && PyList_CheckExact(own.error_states) &&
                     real_types != nullptr && PyDict_CheckExact(real_types);
  PyErr_Clear();
  for (PyObject* space : {numpy.overrides, numpy.linalg, builtins, umath_names, real_types}) {
    if (found) own.namespaces.push_back({space, dict_version(space)});
  }
  return found;
}

// A new list of everything that `own` points to.
Object everything_of(const OwnSolve& own) {
  Object held = list_of();
  for (const FunctionState& function : own.functions) {
    for (PyObject* part : {function.function, function.code, function.defaults,
                           function.keyword_defaults, function.closure}) {
      if (part != nullptr) append(held, Handle(part));
    }
  }
  for (const DictState& space : own.namespaces) append(held, Handle(space.dict));
  for (PyObject* part : own.cell_contents) append(held, Handle(part));
  for (PyObject* part : own.error_state_items) append(held, Handle(part));
  for (PyObject* part : {own.routine, own.error_handling, own.error_states}) {
    append(held, Handle(part));
  }
  return held;
}

// NumPy's own `solve` and all it runs, if `solve` is that; else nothing.
std::optional<OwnSolve> recognise(PyObject* solve) {
  const NumpyModules numpy = NumpyModules::find();
  PyObject* const implementation = implementation_of(solve, numpy);
  if (implementation == nullptr) return std::nullopt;
  OwnSolve own;
  own.solve = solve;
  own.functions = {FunctionState::of(solve), FunctionState::of(implementation)};
  for (const char* name : kHelpers) {
    PyObject* const helper = entry(numpy.linalg, name);
    if (!is_function(helper, "numpy.linalg.linalg", name, numpy.file)) return std::nullopt;
    own.functions.push_back(FunctionState::of(helper));
  }
  // The wrapper's own step, taken here once: it copies the list of error states.
  const Object error_handling = callee(entry(numpy.linalg, "get_linalg_error_extobj"))(
      {Handle(entry(numpy.linalg, "_raise_linalgerror_singular"))});
  // Versions after that call, which could have changed a namespace.
  if (!find_names(own, implementation, numpy)) return std::nullopt;
  own.error_handling = error_handling.ptr();
  for (Py_ssize_t index = 0; index < PyList_GET_SIZE(own.error_states); ++index) {
    own.error_state_items.push_back(PyList_GET_ITEM(own.error_states, index));
  }
  PyObject* const cells = PyFunction_GET_CLOSURE(solve);
  for (Py_ssize_t index = 0; index < PyTuple_GET_SIZE(cells); ++index) {
    own.cell_contents.push_back(PyCell_GET(PyTuple_GET_ITEM(cells, index)));
  }
  own.held = everything_of(own).release().ptr();
  return own;
}

}  // namespace

Object square_solve(Handle linalg, Handle matrix, Handle vector) {
  const Object solve = attr(linalg, "solve"_k);
  // One for the process, found again when what it knew changed; the one it replaces is let go.
  static std::optional<OwnSolve> own;
  if (!own || !own->stands(solve.ptr())) {
    std::optional<OwnSolve> found = recognise(solve.ptr());
    // No code runs from here to the exchange, so that of two threads that find it again at once,
    // each lets go of what it replaced.
    const std::optional<OwnSolve> replaced = std::exchange(own, std::move(found));
    if (replaced) Py_DECREF(replaced->held);
  }
  if (!own) return callee(solve)({matrix, vector});
  return callee(own->routine)(
      {matrix, vector, {"signature"_k, "dd->d"_k}, {"extobj"_k, Handle(own->error_handling)}});
}

}  // namespace velkardune
