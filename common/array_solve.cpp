// The square solve without NumPy's Python wrapper, where the wrapper is NumPy's own.
//
// For a square float64 matrix and a float64 vector of NumPy's own class, `numpy.linalg.solve` runs
// a dispatcher, its implementation and seven helpers of `numpy.linalg.linalg` (shapes, types, the
// error state), none of which can raise for such arrays, and then hands back what the routine
// `solve1` returns. The wrapper is taken for NumPy's own only when each of these is recognised by
// what it is (as `recognise` knows a function of a package's module, a C function of its module's
// table, and a class by identity), and is skipped only while every one of them, and every name that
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
#include "common/recognise.h"

namespace velkardune {
namespace {

// The implementation, then the helpers it runs, each read from its module's namespace under its
// qualified name.
constinit PackageFunction implementation_of_solve{"numpy.linalg.linalg"_k, "solve"_k};
constinit std::array helpers = {
    PackageFunction{"numpy.linalg.linalg"_k, "_makearray"_k},
    PackageFunction{"numpy.linalg.linalg"_k, "_assert_stacked_2d"_k},
    PackageFunction{"numpy.linalg.linalg"_k, "_assert_stacked_square"_k},
    PackageFunction{"numpy.linalg.linalg"_k, "_commonType"_k},
    PackageFunction{"numpy.linalg.linalg"_k, "isComplexType"_k},
    PackageFunction{"numpy.linalg.linalg"_k, "_realType"_k},
    PackageFunction{"numpy.linalg.linalg"_k, "_solve_dispatcher"_k},
    PackageFunction{"numpy.linalg.linalg"_k, "get_linalg_error_extobj"_k},
    PackageFunction{"numpy.linalg.linalg"_k, "_raise_linalgerror_singular"_k}};
constinit BuiltinFunction builtin_getattr{"builtins", "getattr"};
constinit BuiltinFunction builtin_issubclass{"builtins", "issubclass"};
constinit BuiltinFunction array_function_dispatch{"_multiarray_umath", "implement_array_function"};

// Whether a module of NumPy's has this name; a module of another class does not count.
bool is_module(PyObject* module, Key name) {
  if (module == nullptr || !PyModule_CheckExact(module)) return false;
  const Object found = steal(PyModule_GetNameObject(module));
  PyErr_Clear();
  return found && PyUnicode_CheckExact(found.ptr()) && same_text(found.ptr(), name);
}

// NumPy's wrapper of `solve`, which `numpy.core.overrides` compiles from its template and names
// after the implementation.
bool is_wrapper(PyObject* object, PyObject* overrides) {
  if (object == nullptr || !Py_IS_TYPE(object, &PyFunction_Type)) return false;
  auto* const function = reinterpret_cast<PyFunctionObject*>(object);
  PyObject* const file = reinterpret_cast<PyCodeObject*>(function->func_code)->co_filename;
  return function->func_globals == overrides &&
         same_text(function->func_module, "numpy.linalg"_k) &&
         same_text(function->func_qualname, "solve"_k) &&
         same_text(file, "<__array_function__ internals>"_k);
}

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
  // The wrapper, in the namespace of `numpy.core.overrides`, then the implementation and its
  // helpers, which share the namespace of `numpy.linalg.linalg`.
  std::vector<KnownFunction> functions;
  std::vector<DictState> namespaces;     // The others that they read.
  std::vector<PyObject*> cell_contents;  // Of the wrapper's cells, in order. A closure's cells,
                                         // unlike their contents, are the function's for good.
  PyObject* error_states = nullptr;      // The list of which `error_handling` is a copy.
  std::vector<PyObject*> error_state_items;
  PyObject* held = nullptr;  // A list of the above that `functions` does not hold, so that no
                             // address is given again.

  bool stands(PyObject* found) const {
    if (found != solve || !functions[0].unchanged() || !functions[1].unchanged()) return false;
    for (const KnownFunction& function : functions) {
      if (!function.keeps_its_code()) return false;
    }
    for (const DictState& space : namespaces) {
      if (!space.stands()) return false;
    }
    PyObject* const cells = PyFunction_GET_CLOSURE(solve);
    for (std::size_t index = 0; index < cell_contents.size(); ++index) {
      if (PyCell_GET(PyTuple_GET_ITEM(cells, index)) != cell_contents[index]) return false;
    }
    const std::span<PyObject*> states(reinterpret_cast<PyListObject*>(error_states)->ob_item,
                                      static_cast<std::size_t>(PyList_GET_SIZE(error_states)));
    return std::ranges::equal(states, error_state_items);
  }
};

PyObject* cell_named(PyObject* function, Key name) {
  auto* const code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function));
  PyObject* const names = PyCode_GetFreevars(code);
  PyObject* const cells = PyFunction_GET_CLOSURE(function);
  PyObject* found = nullptr;
  for (Py_ssize_t index = 0; names != nullptr && cells != nullptr &&
                             index < PyTuple_GET_SIZE(names) && index < PyTuple_GET_SIZE(cells);
       ++index) {
    if (same_text(PyTuple_GET_ITEM(names, index), name)) {
      found = PyCell_GET(PyTuple_GET_ITEM(cells, index));
    }
  }
  Py_XDECREF(names);
  return found;
}

// The namespaces of NumPy's `linalg` and of its wrappers.
struct NumpyModules {
  PyObject* linalg = nullptr;
  PyObject* overrides = nullptr;

  static NumpyModules find() {
    // As loaded, read with no attribute of a package: reading one is no step of a fit.
    const auto namespace_of = [](Key name) -> PyObject* {
      const Object module = loaded_module(name);
      return module && PyModule_CheckExact(module.ptr()) ? PyModule_GetDict(module.ptr()) : nullptr;
    };
    return {namespace_of("numpy.linalg.linalg"_k), namespace_of("numpy.core.overrides"_k)};
  }
};

// The implementation that NumPy's wrapper `solve` calls, or null where `solve` is not that.
PyObject* implementation_of(PyObject* solve, const NumpyModules& numpy) {
  if (numpy.linalg == nullptr || numpy.overrides == nullptr ||
      !is_wrapper(solve, numpy.overrides)) {
    return nullptr;
  }
  PyObject* const implementation = cell_named(solve, "implementation"_k);
  if (!implementation_of_solve.is(implementation) ||
      cell_named(solve, "dispatcher"_k) != quiet_item(numpy.linalg, "_solve_dispatcher"_k) ||
      cell_named(solve, "public_api"_k) != solve) {
    return nullptr;
  }
  return implementation;
}

// The C functions and classes that the wrapper and its helpers read, the routine, and the
// namespaces they are read from; false where one is not what NumPy and the interpreter made.
bool find_names(OwnSolve& own, PyObject* implementation, const NumpyModules& numpy) {
  PyObject* const builtins = reinterpret_cast<PyFunctionObject*>(implementation)->func_builtins;
  PyObject* const umath = quiet_item(numpy.linalg, "_umath_linalg"_k);
  PyObject* const umath_names =
      is_module(umath, "numpy.linalg._umath_linalg"_k) ? PyModule_GetDict(umath) : nullptr;
  PyObject* const dispatch = quiet_item(numpy.overrides, "implement_array_function"_k);
  PyObject* const real_types = quiet_item(numpy.linalg, "_real_types_map"_k);
  own.routine = quiet_item(umath_names, "solve1"_k);
  own.error_states = quiet_item(numpy.linalg, "_linalg_error_extobj"_k);
  const bool found = builtins != nullptr && builtin_getattr.is(quiet_item(builtins, "getattr"_k)) &&
                     builtin_issubclass.is(quiet_item(builtins, "issubclass"_k)) &&
                     quiet_item(builtins, "list"_k) == reinterpret_cast<PyObject*>(&PyList_Type) &&
                     array_function_dispatch.is(dispatch) && own.routine != nullptr &&
                     std::string_view(Py_TYPE(own.routine)->tp_name) == "numpy.ufunc" &&
                     own.error_states != nullptr && PyList_CheckExact(own.error_states) &&
                     real_types != nullptr && PyDict_CheckExact(real_types);
  PyErr_Clear();
  for (PyObject* space : {builtins, umath_names, real_types}) {
    if (found) own.namespaces.push_back({space, dict_version(space)});
  }
  return found;
}

// A new list of everything that `own` points to.
Object everything_of(const OwnSolve& own) {
  Object held = list_of();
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
  own.functions = {KnownFunction(solve), KnownFunction(implementation)};
  for (PackageFunction& helper : helpers) {
    PyObject* const function = quiet_item(numpy.linalg, helper.qualified_name());
    if (!helper.is(function)) return std::nullopt;
    own.functions.emplace_back(function);
  }
  // The wrapper's own step, taken here once: it copies the list of error states.
  const Object error_handling = callee(quiet_item(numpy.linalg, "get_linalg_error_extobj"_k))(
      {Handle(quiet_item(numpy.linalg, "_raise_linalgerror_singular"_k))});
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
  static std::optional<OwnSolve>& own = *new std::optional<OwnSolve>();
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
