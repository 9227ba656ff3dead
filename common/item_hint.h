// Reading one key of many exact dictionaries that were made alike, such as the records that one
// function builds.
#pragma once

#include <utility>

#include "common/internals.h"  // the layout of a dictionary's entries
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
  Object find(Handle dict, Handle key) {
    if (PyObject* value = at_place(dict.ptr(), key.ptr())) return borrow(value);
    return look_up(dict, key);
  }

  // `dict[key]`, of an exact dictionary: a missing key is a `KeyError`.
  Object item(Handle dict, Handle key) {
    if (PyObject* value = at_place(dict.ptr(), key.ptr())) return borrow(value);
    return look_up(dict, key, true);
  }

 private:
  // The value at the remembered place, where the key stands there; else null.
  PyObject* at_place(PyObject* dict, PyObject* key) const {
    const auto* head =
        reinterpret_cast<const DictKeysHead*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
    if (place_ < 0 || place_ >= head->entry_count || !combined(dict)) return nullptr;
    const auto [stored, value] = entry_at(head, place_);
    return value != nullptr && same_key(stored, key) ? value : nullptr;
  }

  Object look_up(Handle dict, Handle key, bool required = false);
  void learn(PyObject* dict, PyObject* key);

  // Whether the dictionary keeps its values among its entries, not apart with a class's keys.
  static bool combined(PyObject* dict) {
    return reinterpret_cast<PyDictObject*>(dict)->ma_values == nullptr;
  }

  static std::pair<PyObject*, PyObject*> entry_at(const DictKeysHead* head, Py_ssize_t place) {
    const char* entries =
        reinterpret_cast<const char*>(head + 1) + (std::size_t{1} << head->log2_index_bytes);
    if (head->kind != DictKeysHead::kGeneral) {
      const auto& entry = reinterpret_cast<const DictKeysHead::TextEntry*>(entries)[place];
      return {entry.key, entry.value};
    }
    const auto& entry = reinterpret_cast<const DictKeysHead::GeneralEntry*>(entries)[place];
    return {entry.key, entry.value};
  }

  // Runs no code: keys other than exact texts are told apart only by identity.
  static bool same_key(PyObject* stored, PyObject* key) {
    if (stored == key) return true;
    if (stored == nullptr || !PyUnicode_CheckExact(stored) || !PyUnicode_CheckExact(key)) {
      return false;
    }
    const Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(key)->hash;
    return hash != -1 && reinterpret_cast<PyASCIIObject*>(stored)->hash == hash &&
           _PyUnicode_EQ(stored, key) != 0;
  }

  Py_ssize_t place_;
};

}  // namespace velkardune
