// Draws from the caller's random source.
#pragma once

#include "common/object.h"

namespace velkardune::tansywhorl {

// `rng.randrange(count)`, where `rng.randrange` is looked up when this is made, before the count is
// worked out, as Python looks up a callee before its arguments.
class Randrange {
 public:
  explicit Randrange(Handle rng);
  Object operator()(Py_ssize_t count) const;

 private:
  Handle rng_;
  Object found_;
  bool of_type_;  // Whether `found_` is a function of the type, to be called with `rng` first.
};

}  // namespace velkardune::tansywhorl
