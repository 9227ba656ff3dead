/*
 * Advances Python-style loops one element at a time, keeping the interpreter's error behaviour.
 * Unpacking runs on the element loop, and the pairs of a general mapping go through unpacking in
 * turn. Values of an exact dictionary come from the pair walk, so they get its checks for changes
 * too.
 */
#include "common/iterate.h"

#include "common/call.h"
#include "common/error.h"
#include "common/text.h"

namespace velkardune {

Object Elements::next_from_iterator() {
  Object element = steal(PyIter_Next(source_.ptr()));
  // Null means either the end or a failure; only the pending exception tells them apart.
  if (!element && PyErr_Occurred() != nullptr) raise_pending();
  return element;
}

void detail::unpack_into(Handle source, std::span<Object> values) {
  if (Py_TYPE(source.ptr())->tp_iter == nullptr && PySequence_Check(source.ptr()) == 0) {
    raise(PyExc_TypeError,
          concat({"cannot unpack non-iterable ", Py_TYPE(source.ptr())->tp_name, " object"}));
  }
  std::size_t count = 0;
  for (const Object& value : elements_of(source)) {
    // Needs one element beyond the last target: for two targets, a third raises, so an endless
    // iterator stops there.
    if (count == values.size()) {
      raise(PyExc_ValueError, concat({"too many values to unpack (expected ", values.size(), ")"}));
    }
    values[count++] = value;
  }
  if (count < values.size()) {
    raise(PyExc_ValueError,
          concat({"not enough values to unpack (expected ", values.size(), ", got ", count, ")"}));
  }
}

Items::Items(Handle mapping) {
  if (is_exactly(mapping, PyDict_Type)) {
    dict_ = borrow(mapping);
    size_ = PyDict_GET_SIZE(mapping.ptr());
  } else {
    pairs_ = Elements(callee(mapping, "items"_k)());
  }
}

bool Items::advance() {
  if (dict_) return advance_dict();
  if (!pairs_.advance()) return false;
  current_ = unpack_pair(pairs_.current());
  return true;
}

bool Items::advance_dict() {
  // Tested before the end is, so a key added during the last pair's turn still raises.
  if (PyDict_GET_SIZE(dict_.ptr()) != size_) {
    raise(PyExc_RuntimeError, "dictionary changed size during iteration");
  }
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  if (PyDict_Next(dict_.ptr(), &position_, &key, &value) == 0) return false;
  // Catches removals matched by insertions, which leave the size alone: with three entries, a
  // fourth pair raises.
  if (++seen_ > size_) raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
  // Own the new pair before letting go of the old one, whose finaliser could change the dictionary.
  std::array<Object, 2> next{borrow(key), borrow(value)};
  current_.swap(next);
  return true;
}

MappingValues::MappingValues(Handle mapping) {
  if (is_exactly(mapping, PyDict_Type)) {
    items_.emplace(mapping);
  } else {
    values_ = Elements(callee(mapping, "values"_k)());
  }
}

}  // namespace velkardune
