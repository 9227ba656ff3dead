// The operators reach their steps by name, so that a host may bind another function under one of
// them, which is then called. While a name still holds the module's own function, an operator does
// that function's work without the call, with the same reads of the graph in the same order.
#pragma once

#include "common/common.h"

namespace velkardune::tansywhorl {

class OwnName {
 public:
  constexpr explicit OwnName(Key name) : name_(name) {}

  // At load, once the module has bound the name. The function is kept for good, as the module is.
  void keep() { own_ = global(name_).release().ptr(); }

  // What the name holds now, or a null object while that is the module's own function.
  Object rebound() const {
    Object bound = global(name_);
    return bound.ptr() == own_ ? Object() : bound;
  }

 private:
  Key name_;
  PyObject* own_ = nullptr;
};

}  // namespace velkardune::tansywhorl
