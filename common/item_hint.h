// Reading one key of many exact dictionaries that were made alike, such as the records that one
// function builds.
#pragma once

#include "common/internals.h"  // the layout of a dictionary's entries
#include "common/object.h"

namespace velkardune {

// Remembers where the key stood among the entries of the last dictionary read, and looks there
// first, as the interpreter's own specialised reads do. Only in a table whose keys are all exact
// texts, which compare without running code and so hold each text once: the key found there, the
// same object or an equal exact text, is the entry. Any other dictionary, or the key at another
// place, takes the usual lookup. Guarded by the interpreter's lock.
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
    if (place_ < 0 || place_ >= head->entry_count || !of_texts(dict)) return nullptr;
    const DictKeysHead::TextEntry& entry = entries(head)[place_];
    return entry.value != nullptr && same_key(entry.key, key) ? entry.value : nullptr;
  }

  Object look_up(Handle dict, Handle key, bool required = false);
  void learn(PyObject* dict, PyObject* key);

  // Whether every key of the dictionary is an exact text, and its values stand among its entries,
  // not apart with a class's shared keys.
  static bool of_texts(PyObject* dict) {
    const auto* object = reinterpret_cast<PyDictObject*>(dict);
    return object->ma_values == nullptr &&
           reinterpret_cast<const DictKeysHead*>(object->ma_keys)->kind == DictKeysHead::kText;
  }

  static const DictKeysHead::TextEntry* entries(const DictKeysHead* head) {
    const char* indices = reinterpret_cast<const char*>(head + 1);
    return reinterpret_cast<const DictKeysHead::TextEntry*>(
        indices + (std::size_t{1} << head->log2_index_bytes));
  }

  // Of a stored key, which is an exact text or null for an entry removed.
  static bool same_key(PyObject* stored, PyObject* key) {
    if (stored == key) return true;
    if (stored == nullptr || !PyUnicode_CheckExact(key)) return false;
    const Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(key)->hash;
    return hash != -1 && reinterpret_cast<PyASCIIObject*>(stored)->hash == hash &&
           _PyUnicode_EQ(stored, key) != 0;
  }

  Py_ssize_t place_;
};

}  // namespace velkardune
