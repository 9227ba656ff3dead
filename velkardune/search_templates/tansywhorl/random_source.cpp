#include "velkardune/search_templates/tansywhorl/random_source.h"

#include "common/common.h"
#include "common/internals.h"  // _PyObject_GetMethod
#include "common/recognise.h"

namespace velkardune::tansywhorl {
namespace {

// `Random.randrange` of the `random` module, as it was when last known; kept for good.
KnownFunction& known_randrange() {
  static KnownFunction& known = *new KnownFunction();
  return known;
}

// Whether `function` is the `random` module's own `Random.randrange`, which for one integer of at
// least 1 does nothing but `self._randbelow(count)`: it reads that integer with `_index`, which is
// `operator.index`, and finds its other parameters at their defaults, `None` and `_ONE`.
bool is_standard_randrange(Handle function) {
  static constinit StandardFunction standard{"random"_k, "Random.randrange"_k};
  static constinit BuiltinFunction index{"_operator", "index"};
  KnownFunction& known = known_randrange();
  if (known.is(function) && known.unchanged()) return true;
  if (!standard.is(function)) return false;
  const KnownFunction candidate(function);
  const Handle defaults = candidate.defaults();
  const Handle one = candidate.global_entry("_ONE"_k);
  if (!index.is(candidate.global_entry("_index"_k)) || !one || !defaults ||
      !is_exactly(defaults, PyTuple_Type) || PyTuple_GET_SIZE(defaults.ptr()) != 2 ||
      PyTuple_GET_ITEM(defaults.ptr(), 0) != Py_None ||
      PyTuple_GET_ITEM(defaults.ptr(), 1) != one.ptr()) {
    return false;
  }
  known = candidate;
  return true;
}

}  // namespace

Randrange::Randrange(Handle rng) : rng_(rng) {
  PyObject* found = nullptr;
  of_type_ = _PyObject_GetMethod(rng.ptr(), Handle("randrange"_k).ptr(), &found) == 1;
  found_ = checked(found);
}

// A count of 0 goes to `randrange` itself, which raises: `_randbelow(0)` would never return.
Object Randrange::operator()(Py_ssize_t count) const {
  if (!of_type_) return callee(found_)({count});
  if (count >= 1 && is_standard_randrange(found_)) return callee(rng_, "_randbelow"_k)({count});
  return callee(found_)({rng_, count});
}

}  // namespace velkardune::tansywhorl
