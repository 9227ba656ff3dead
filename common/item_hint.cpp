#include "common/item_hint.h"

#include <algorithm>

namespace velkardune {
namespace {

// Records are small; a larger dictionary is not searched for a place.
constexpr Py_ssize_t kPlacesLearned = 16;

}  // namespace

void ItemHint::learn(PyObject* dict, PyObject* key) {
  if (!of_texts(dict)) return;
  const auto* head =
      reinterpret_cast<const DictKeysHead*>(reinterpret_cast<PyDictObject*>(dict)->ma_keys);
  for (Py_ssize_t place = 0; place < std::min(head->entry_count, kPlacesLearned); ++place) {
    const DictKeysHead::TextEntry& entry = entries(head)[place];
    if (entry.value != nullptr && same_key(entry.key, key)) {
      place_ = place;
      return;
    }
  }
}

Object ItemHint::look_up(Handle dict, Handle key, bool required) {
  PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (value == nullptr) {
    if (PyErr_Occurred() != nullptr) raise_pending();
    if (!required) return {};
    _PyErr_SetKeyError(key.ptr());  // As the dictionary's own subscript says it.
    raise_pending();
  }
  learn(dict.ptr(), key.ptr());
  return borrow(value);
}

}  // namespace velkardune
