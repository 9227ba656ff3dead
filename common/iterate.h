// Python's `for`:
//
//   for (const Object& element : elements_of(iterable)) ...
//   for (const auto& [key, value] : items_of(mapping)) ...
//   for (const Object& value : values_of(mapping)) ...
//
// A loop holds a reference to its container and to the current element, so its body may run code
// that changes the container; the outcome is then the same as in Python.
#pragma once

#include <array>
#include <iterator>
#include <span>

#include "common/containers.h"
#include "common/convert.h"
#include "common/object.h"

namespace velkardune {

// The iterator of a single-pass `Range`, which offers `bool advance()` and `current()`.
template <class Range>
class Cursor {
 public:
  explicit Cursor(Range& range) : range_(&range), valid_(range.advance()) {}

  const auto& operator*() const { return range_->current(); }
  void operator++() { valid_ = range_->advance(); }
  bool operator==(std::default_sentinel_t /*end*/) const { return !valid_; }

 private:
  Range* range_;
  bool valid_;
};

class Elements {
 public:
  Elements() = default;
  explicit Elements(Handle iterable)
      : indexed_(is_exactly(iterable, PyList_Type) || is_exactly(iterable, PyTuple_Type)),
        source_(indexed_ ? borrow(iterable) : checked(PyObject_GetIter(iterable.ptr()))) {}

  bool advance() {
    current_ = next();
    return static_cast<bool>(current_);
  }
  const Object& current() const { return current_; }

  // The next element, or a null object after the last, for a loop that keeps the element itself
  // and leaves `current()` alone.
  Object next() {
    if (!indexed_) return next_from_iterator();
    if (position_ >= PySequence_Fast_GET_SIZE(source_.ptr())) return {};
    return borrow(PySequence_Fast_GET_ITEM(source_.ptr(), position_++));
  }
  Cursor<Elements> begin() { return Cursor(*this); }
  static std::default_sentinel_t end() { return {}; }

  // For a `NativeType` that keeps a loop suspended.
  void references(const auto& visit) {
    visit(source_);
    visit(current_);
  }

 private:
  Object next_from_iterator();

  bool indexed_ = false;
  Object source_;
  Object current_;
  Py_ssize_t position_ = 0;
};

namespace detail {
void unpack_into(Handle source, std::span<Object> values);
}

// The values of `first, second, ... = source`.
template <std::size_t Count>
std::array<Object, Count> unpack(Handle source) {
  std::array<Object, Count> values;
  detail::unpack_into(source, values);
  return values;
}

inline std::array<Object, 2> unpack_pair(Handle pair) {
  return unpack<2>(pair);
}

class Items {
 public:
  explicit Items(Handle mapping);

  bool advance();
  const std::array<Object, 2>& current() const { return current_; }
  Cursor<Items> begin() { return Cursor(*this); }
  static std::default_sentinel_t end() { return {}; }

 private:
  bool advance_dict();

  Object dict_;  // An exact dictionary is walked in place,
  Py_ssize_t size_ = 0;
  Py_ssize_t position_ = 0;
  Py_ssize_t seen_ = 0;
  Elements pairs_;  // any other mapping through its `items()`.
  std::array<Object, 2> current_;
};

class MappingValues {
 public:
  explicit MappingValues(Handle mapping);

  bool advance() { return items_ ? items_->advance() : values_.advance(); }
  const Object& current() const { return items_ ? items_->current()[1] : values_.current(); }
  Cursor<MappingValues> begin() { return Cursor(*this); }
  static std::default_sentinel_t end() { return {}; }

 private:
  std::optional<Items> items_;  // An exact dictionary is walked in place,
  Elements values_;             // any other mapping through its `values()`.
};

inline Elements elements_of(Handle iterable) {
  return Elements(iterable);
}

inline Items items_of(Handle mapping) {
  return Items(mapping);
}

inline MappingValues values_of(Handle mapping) {
  return MappingValues(mapping);
}

// `any(test(element) for element in range)`.
template <class Range, class Test>
bool any_in(Range range, const Test& test) {
  while (range.advance()) {
    if (test(range.current())) return true;
  }
  return false;
}

// `[convert(element) for element in iterable]`.
template <class Convert>
Object map_to_list(Handle iterable, const Convert& convert) {
  Object list = list_of();
  for (const Object& element : elements_of(iterable)) append(list, convert(element));
  return list;
}

}  // namespace velkardune
