#include "velkardune/search_templates/tansywhorl/random_source.h"

#include "common/common.h"

namespace velkardune::tansywhorl {
namespace {

// The standard generator's type and its own `randrange`, found once the `random` module has been
// imported by someone. Kept for good.
struct StandardRandom {
  PyObject* type = nullptr;
  PyObject* randrange = nullptr;
};

// A function that the `random` module itself defined as `Random.randrange`, and no stand-in.
bool is_standard_randrange(PyObject* function) {
  return function != nullptr && PyFunction_Check(function) &&
         equal(PyFunction_GetModule(function), "random"_k) &&
         equal(reinterpret_cast<PyFunctionObject*>(function)->func_qualname, "Random.randrange"_k);
}

const StandardRandom& standard_random() {
  static StandardRandom standard;
  if (standard.type != nullptr) return standard;
  const Object random = steal(PyImport_GetModule("random"_k.ptr()));
  if (!random) {
    if (PyErr_Occurred() != nullptr) raise_pending();
    return standard;
  }
  Object type = find_attr(random, "Random"_k);
  if (!type || !PyType_Check(type.ptr())) return standard;
  Object function = find_item(reinterpret_cast<PyTypeObject*>(type.ptr())->tp_dict, "randrange"_k);
  if (is_standard_randrange(function.ptr())) {
    standard = {type.release().ptr(), function.release().ptr()};
  }
  return standard;
}

}  // namespace

// The standard `randrange(count)` does nothing but `self._randbelow(count)` for such a count, so a
// generator of exactly the standard type whose `randrange` is still the standard one is asked
// there directly: the draws and the generator's own calls are the same.
Object randrange(Handle rng, Py_ssize_t count) {
  const Object method = attr(rng, "randrange"_k);
  const StandardRandom& standard = standard_random();
  if (type_of(rng).ptr() == standard.type && PyMethod_Check(method.ptr()) &&
      PyMethod_GET_FUNCTION(method.ptr()) == standard.randrange &&
      PyMethod_GET_SELF(method.ptr()) == rng.ptr()) {
    return callee(rng, "_randbelow"_k)({count});
  }
  return callee(method)({count});
}

}  // namespace velkardune::tansywhorl
