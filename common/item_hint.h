// Reading one key of many exact dictionaries that were made alike, such as the records that one
// function builds.
#pragma once

#include "common/object.h"

namespace velkardune {

// Remembers where the key stood among the entries of the last dictionary read, and looks there
// first, as the interpreter's own specialised reads do: a key found there, the same object or an
// equal exact text, is the entry, since a dictionary holds each key once. Any other dictionary, or
// the key at another place, takes the usual lookup. Looking at a place runs no code. Guarded by the
// interpreter's lock.
class ItemHint {
 public:
  // Looks first at `place`, where the key is thought to stand.
  constexpr explicit ItemHint(Py_ssize_t place = -1) : place_(place) {}

  // The value of `key` in the exact dictionary `dict`, or a null object.
  Object find(Handle dict, Handle key);

  // `dict[key]`, of an exact dictionary: a missing key is a `KeyError`.
  Object item(Handle dict, Handle key);

 private:
  PyObject* at_place(PyObject* dict, PyObject* key) const;
  void learn(PyObject* dict, PyObject* key);

  Py_ssize_t place_;
};

}  // namespace velkardune
