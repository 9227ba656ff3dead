#include "common/item_hint.h"

#include <algorithm>
#include <utility>

#include "common/internals.h"  // the layout of a dictionary's entries

namespace velkardune {
namespace {

// A combined table's entries, as key and value; a general table keeps each key's hash before it.
struct GeneralEntry {
  Py_hash_t hash;
  PyObject* key;
  PyObject* value;
};

const DictKeysHead* combined_keys(PyObject* dict) {
  const auto* object = reinterpret_cast<PyDictObject*>(dict);
  if (object->ma_values != nullptr) return nullptr;  // Values of a class's shared keys.
  const auto* head = reinterpret_cast<const DictKeysHead*>(object->ma_keys);
  return head->kind == DictKeysHead::kShared ? nullptr : head;
}

std::pair<PyObject*, PyObject*> entry_at(const DictKeysHead* head, Py_ssize_t place) {
  const char* entries =
      reinterpret_cast<const char*>(head + 1) + (std::size_t{1} << head->log2_index_bytes);
  if (head->kind == DictKeysHead::kText) {
    const auto& entry = reinterpret_cast<const DictKeysHead::TextEntry*>(entries)[place];
    return {entry.key, entry.value};
  }
  const auto& entry = reinterpret_cast<const GeneralEntry*>(entries)[place];
  return {entry.key, entry.value};
}

// Runs no code: texts of other kinds are told apart only by identity.
bool same_key(PyObject* stored, PyObject* key) {
  if (stored == key) return true;
  if (stored == nullptr || !PyUnicode_CheckExact(stored) || !PyUnicode_CheckExact(key)) {
    return false;
  }
  const Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(key)->hash;
  return hash != -1 && reinterpret_cast<PyASCIIObject*>(stored)->hash == hash &&
         _PyUnicode_EQ(stored, key) != 0;
}

// Records are small; a larger dictionary is not searched for a place.
constexpr Py_ssize_t kPlacesLearned = 16;

}  // namespace

PyObject* ItemHint::at_place(PyObject* dict, PyObject* key) const {
  const DictKeysHead* head = combined_keys(dict);
  if (head == nullptr || place_ < 0 || place_ >= head->entry_count) return nullptr;
  const auto [stored, value] = entry_at(head, place_);
  return value != nullptr && same_key(stored, key) ? value : nullptr;
}

void ItemHint::learn(PyObject* dict, PyObject* key) {
  const DictKeysHead* head = combined_keys(dict);
  if (head == nullptr) return;
  for (Py_ssize_t place = 0; place < std::min(head->entry_count, kPlacesLearned); ++place) {
    const auto [stored, value] = entry_at(head, place);
    if (value != nullptr && same_key(stored, key)) {
      place_ = place;
      return;
    }
  }
}

Object ItemHint::find(Handle dict, Handle key) {
  if (PyObject* value = at_place(dict.ptr(), key.ptr())) return borrow(value);
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (value == nullptr) {
    if (PyErr_Occurred() != nullptr) raise_pending();
    return {};
  }
  learn(dict.ptr(), key.ptr());
  return borrow(value);
}

Object ItemHint::item(Handle dict, Handle key) {
  Object found = find(dict, key);
  if (!found) {
    _PyErr_SetKeyError(key.ptr());
    raise_pending();
  }
  return found;
}

}  // namespace velkardune
