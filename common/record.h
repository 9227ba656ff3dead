// Frozen dataclasses, behind `Class::record`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/internals.h"  // the layout of an instance's attributes
#include "common/object.h"

namespace velkardune {

// Turns the new class `type` into a frozen dataclass with the declared fields.
Object make_record_class(Handle type, std::span<const std::string_view> fields, bool slots);

// `record.name`, as Python reads it. Where the class has no data descriptor of that name and the
// instance keeps its attributes in the class's shared layout, the value is taken from its known
// place, as the interpreter's own specialised read takes it; the place is kept for the class as it
// is, and any change to the class, or another layout of the instance, takes the general read.
Object field(Handle record, Key name);

namespace detail {

// Where a class that reads `name` from its instances' own values has it, for one version of the
// class. Versions are never given twice, so an entry cannot be taken for a later class at the same
// address, which is why the class need not be held.
struct FieldPlace {
  static constexpr std::size_t kNone = SIZE_MAX;  // The class reads the name another way.

  PyTypeObject* type = nullptr;
  unsigned int version = 0;
  PyObject* name = nullptr;
  std::size_t position = kNone;
};

// Guarded by the interpreter's lock.
inline constinit std::array<FieldPlace, 64> known_places{};

inline FieldPlace& place_entry(PyTypeObject* type, PyObject* name) {
  const auto mixed = (reinterpret_cast<std::uintptr_t>(type) >> 4) * 31 +
                     (reinterpret_cast<std::uintptr_t>(name) >> 4);
  return known_places[mixed % known_places.size()];
}

inline bool is_current(const FieldPlace& place, PyTypeObject* type, PyObject* name) {
  return place.type == type && place.name == name && place.version == type->tp_version_tag &&
         (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) != 0;
}

// CPython 3.11 keeps a pointer to an instance's values just before the instance, in the order of
// its class's shared keys, while no dictionary has been made of them; null after.
inline PyObject** inline_values(PyObject* instance) {
  return reinterpret_cast<PyObject***>(instance)[-4];
}

// Every other case of `field`: a place to work out again, a dictionary, or the general read.
Object read_field(Handle record, PyObject* name);

}  // namespace detail

inline Object field(Handle record, Key key) {
  PyObject* const instance = record.ptr();
  PyObject* const name = key.ptr();
  PyTypeObject* const type = Py_TYPE(instance);
  const detail::FieldPlace& place = detail::place_entry(type, name);
  if (detail::is_current(place, type, name) && place.position != detail::FieldPlace::kNone) {
    PyObject** const values = detail::inline_values(instance);
    PyObject* const value = values != nullptr ? values[place.position] : nullptr;
    if (value != nullptr) return borrow(value);
  }
  return detail::read_field(record, name);
}

}  // namespace velkardune
