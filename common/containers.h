// Making, reading and changing containers. Exact built-in kinds take the short way; any other
// object is asked through its own methods.
#pragma once

#include "common/call.h"
#include "common/convert.h"
#include "common/object.h"

namespace velkardune {

Object dict_of(Entries entries = {});
Object list_of(Values items = {});
Object tuple_of(Values items = {});
Object frozenset_of(Values items = {});

// An empty dictionary with room for about `entries` entries, which it then fills without growing.
inline Object dict_with_room(std::size_t entries) {
  return checked(_PyDict_NewPresized(static_cast<Py_ssize_t>(entries)));
}

// The length of an exact list, tuple or dictionary, found without running code; 0 for any other.
inline std::size_t known_length(Handle container) {
  Py_ssize_t size = 0;
  if (is_exactly(container, PyList_Type)) size = PyList_GET_SIZE(container.ptr());
  if (is_exactly(container, PyTuple_Type)) size = PyTuple_GET_SIZE(container.ptr());
  if (is_exactly(container, PyDict_Type)) size = PyDict_GET_SIZE(container.ptr());
  return static_cast<std::size_t>(size);
}

// A tuple that takes over the objects of a braced list, made from left to right:
// `tuple_taking({attr(self, "a"_k), attr(self, "b"_k)})`.
template <std::size_t Size>
Object tuple_taking(Object (&&items)[Size]) {
  Object tuple = checked(PyTuple_New(Size));
  for (std::size_t index = 0; index < Size; ++index) {
    PyTuple_SET_ITEM(tuple.ptr(), index, items[index].release().ptr());
  }
  return tuple;
}

// `dict(source)`, `list(source)`, `tuple(source)`, `frozenset(source)` and `sorted(source)`.
Object to_dict(Handle source);
inline Object to_list(Handle source) {
  return checked(PySequence_List(source.ptr()));
}
inline Object to_tuple(Handle source) {
  return checked(PySequence_Tuple(source.ptr()));
}
inline Object to_frozenset(Handle source) {
  return checked(PyFrozenSet_New(source.ptr()));
}
Object sorted(Handle source);

// `len(container)`.
inline Py_ssize_t length(Handle container) {
  return checked(PyObject_Size(container.ptr()));
}

// `member in container`.
inline bool contains(Handle container, Handle member) {
  return checked(PySequence_Contains(container.ptr(), member.ptr())) != 0;
}

// `container[key]`.
inline Object item(Handle container, const Value& key) {
  return checked(PyObject_GetItem(container.ptr(), key.ptr()));
}

// `container[key] = value`.
inline void set_item(Handle container, const Value& key, const Value& value) {
  checked(PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()));
}

// The entry of a real dictionary, or a null object. No method of a subclass is asked.
inline Object find_item(Handle dict, Handle key) {
  PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (found == nullptr && PyErr_Occurred() != nullptr) raise_pending();
  return borrow(found);
}

// `mapping.get(key, fallback)`.
inline Object get(Handle mapping, Handle key, Handle fallback) {
  if (!is_exactly(mapping, PyDict_Type)) return callee(mapping, "get"_k)({key, fallback});
  Object found = find_item(mapping, key);
  if (!found) found = borrow(fallback);
  return found;
}

// `mapping.get(key)`.
inline Object get(Handle mapping, Handle key) {
  if (!is_exactly(mapping, PyDict_Type)) return callee(mapping, "get"_k)({key});
  return get(mapping, key, Py_None);
}

// Adds to a real list.
inline void append(Handle list, const Value& value) {
  checked(PyList_Append(list.ptr(), value.ptr()));
}

}  // namespace velkardune
