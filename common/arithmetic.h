// Python's arithmetic, on objects of any kind and integers of any size.
#pragma once

#include "common/object.h"

namespace velkardune {

// `left + right`.
inline Object add(const Value& left, const Value& right) {
  return checked(PyNumber_Add(left.ptr(), right.ptr()));
}

}  // namespace velkardune
