// Python's arithmetic, on objects of any kind and integers of any size.
#pragma once

#include "common/convert.h"
#include "common/object.h"

namespace velkardune {

inline Object add(const Value& left, const Value& right) {
  return checked(PyNumber_Add(left.ptr(), right.ptr()));
}
inline Object subtract(const Value& left, const Value& right) {
  return checked(PyNumber_Subtract(left.ptr(), right.ptr()));
}
inline Object multiply(const Value& left, const Value& right) {
  return checked(PyNumber_Multiply(left.ptr(), right.ptr()));
}
inline Object floor_divide(const Value& left, const Value& right) {
  return checked(PyNumber_FloorDivide(left.ptr(), right.ptr()));
}
inline Object absolute(Handle number) {
  return checked(PyNumber_Absolute(number.ptr()));
}

// `max(least, number)`.
inline Object at_least(int least, Handle number) {
  return compare(number, Py_GT, least) ? borrow(number) : to_object(least);
}

}  // namespace velkardune
