// Frozen dataclasses, behind `Class::record`, and the reading of their fields.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/internals.h"  // the layout of an instance's attributes
#include "common/object.h"

namespace velkardune {

// Turns the new class `type` into a frozen dataclass with the declared fields.
Object make_record_class(Handle type, std::span<const std::string_view> fields, bool slots);

namespace detail {

constexpr std::size_t kNoPlace = SIZE_MAX;

// CPython 3.11 keeps a pointer to an instance's attribute values just before the instance, in the
// order of its class's shared keys, when its class manages its dictionary; null once a dictionary
// has been made of them.
inline PyObject** inline_values(PyObject* instance) {
  return reinterpret_cast<PyObject***>(instance)[-4];
}

}  // namespace detail

// A field that methods read, as Python reads `record.name`, written once where it is read:
//
//   constinit Field strike{"strike"_k};
//   strike(self)  // self.strike
//
// Where the class has no data descriptor of that name and the instance keeps its attributes in
// the class's shared layout, the value is taken from its place there, as the interpreter's own
// specialised read takes it. The place is kept for the class of the last record read, as that
// class is: any change to it, another class, or another layout of the instance takes the general
// read. Guarded by the interpreter's lock.
class Field {
 public:
  constexpr explicit Field(Key name) : name_(name) {}

  Object operator()(Handle record) {
    PyObject* const instance = record.ptr();
    PyTypeObject* const type = Py_TYPE(instance);
    if (type == type_ && class_version(type) == version_ && position_ != detail::kNoPlace) {
      PyObject** const values = detail::inline_values(instance);
      PyObject* const value = values != nullptr ? values[position_] : nullptr;
      if (value != nullptr) return borrow(value);
    }
    return read_again(record);
  }

 private:
  // Every other case: a place to work out again, a dictionary, or the general read.
  Object read_again(Handle record);

  Key name_;
  // Not held: a version is never given twice, so these cannot be taken for a later class at the
  // same address.
  PyTypeObject* type_ = nullptr;
  unsigned int version_ = 0;
  std::size_t position_ = detail::kNoPlace;  // Or the class reads the name another way.
};

}  // namespace velkardune
