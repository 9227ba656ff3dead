// Kind tests, conversions and comparisons, each exactly the interpreter's.
#pragma once

#include "common/internals.h"  // _PyUnicode_EQ
#include "common/object.h"

namespace velkardune {

// `isinstance(value, ...)` for the built-in kinds: subclasses count, and a boolean is an integer.
inline bool is_text(Handle value) {
  return PyUnicode_Check(value.ptr());
}
inline bool is_bytes(Handle value) {
  return PyBytes_Check(value.ptr());
}
inline bool is_boolean(Handle value) {
  return PyBool_Check(value.ptr());
}
inline bool is_integer(Handle value) {
  return PyLong_Check(value.ptr());
}
inline bool is_float(Handle value) {
  return PyFloat_Check(value.ptr());
}
inline bool is_dict(Handle value) {
  return PyDict_Check(value.ptr());
}
inline bool is_list(Handle value) {
  return PyList_Check(value.ptr());
}
inline bool is_list_or_tuple(Handle value) {
  return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
}
inline bool is_callable(Handle value) {
  return PyCallable_Check(value.ptr()) != 0;
}
inline bool is_instance(Handle value, Handle kind) {
  return checked(PyObject_IsInstance(value.ptr(), kind.ptr())) != 0;
}

// `type(value) is kind`: the test in front of every fast path.
inline bool is_exactly(Handle value, const PyTypeObject& kind) {
  return Py_TYPE(value.ptr()) == &kind;
}

// None, or exactly a text, an integer, a float or a boolean: a value that runs no code of its own.
inline bool is_plain_scalar(Handle value) {
  return is_exactly(value, PyUnicode_Type) || is_exactly(value, PyLong_Type) ||
         is_exactly(value, PyFloat_Type) || value.is_none() || is_boolean(value);
}

bool is_mapping(Handle value);   // `collections.abc.Mapping`
bool is_sequence(Handle value);  // `collections.abc.Sequence`

// `bool(value)`.
inline bool truth(Handle value) {
  if (value.is(Handle(Py_True))) return true;
  return !value.is_none() && checked(PyObject_IsTrue(value.ptr())) != 0;
}

// `value or fallback`.
inline Object truthy_or(Handle value, Handle fallback) {
  return borrow(truth(value) ? value : fallback);
}

// `value in (None, "")`.
bool is_blank(Handle value);

// `None if value is None else convert(value)`.
template <class Convert>
Object unless_none(Handle value, const Convert& convert) {
  return value.is_none() ? none() : to_object(convert(value));
}

// `None if value in (None, "") else convert(value)`.
template <class Convert>
Object unless_blank(Handle value, const Convert& convert) {
  return is_blank(value) ? none() : to_object(convert(value));
}

namespace detail {
Text converted_text(Handle value);
}

// `str(value)`.
inline Text text_form(Handle value) {
  if (is_exactly(value, PyUnicode_Type)) return Text::known(borrow(value));
  return detail::converted_text(value);
}

Text repr_form(Handle value);  // `repr(value)`
Text formatted(Handle value);  // `format(value)`, as in `f"{value}"`

// `str(value or fallback)`.
inline Text text_or(Handle value, Handle fallback) {
  return text_form(truthy_or(value, fallback));
}

// A text of any kind as it is, and the text form of anything else.
inline Text as_text(Handle value) {
  return is_text(value) ? Text::known(borrow(value)) : text_form(value);
}

// `int(value)`, of any size.
inline Object integer_form(Handle value) {
  return checked(PyNumber_Long(value.ptr()));
}

// `float(value)`.
inline Object float_form(Handle value) {
  return checked(PyNumber_Float(value.ptr()));
}

// `float(value)` as a C++ number.
inline double double_form(Handle value) {
  if (is_exactly(value, PyFloat_Type)) return PyFloat_AS_DOUBLE(value.ptr());
  return PyFloat_AS_DOUBLE(float_form(value).ptr());
}

// The value of an integer; nothing when it needs more than 64 bits.
std::optional<long long> small_integer(Handle integer);

// `bool(left == right)` and so on, with `Py_EQ`, `Py_LT`, .... A NaN does not equal itself.
bool compare(const Value& left, int operation, const Value& right);

inline bool equal(Handle left, Handle right) {
  if (!is_exactly(left, PyUnicode_Type) || !is_exactly(right, PyUnicode_Type)) {
    return compare(left, Py_EQ, right);
  }
  if (left.is(right)) return true;
  const bool both_interned =
      PyUnicode_CHECK_INTERNED(left.ptr()) && PyUnicode_CHECK_INTERNED(right.ptr());
  return !both_interned && _PyUnicode_EQ(left.ptr(), right.ptr()) != 0;
}

}  // namespace velkardune
