// NumPy arrays, in and out. Any layout will do: strided, unaligned or read-only. NumPy's functions
// are read from the module's `numpy` at each call, as Python code reads `numpy.asarray`.
//
// NumPy frees the memory of an array that is resized, even while that memory is lent out, and any
// call into the interpreter can run code that resizes. So a view of a caller's array is good only
// until the interpreter next runs: `FloatView` says so, everything else hands out copies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/object.h"

namespace velkardune {

using Shape = std::vector<std::size_t>;

// A fixed number of elements in memory that is not zero-filled first: each element is written
// before it is read. A copy of a large array then costs one pass over it, not two.
template <class Element>
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t size)
      : elements_(std::make_unique_for_overwrite<Element[]>(size)), size_(size) {}
  Buffer(std::size_t size, Element value) : Buffer(size) { std::ranges::fill(span(), value); }

  std::size_t size() const { return size_; }
  Element* data() { return elements_.get(); }
  const Element* data() const { return elements_.get(); }
  Element& operator[](std::size_t index) { return elements_[index]; }
  const Element& operator[](std::size_t index) const { return elements_[index]; }
  std::span<Element> span() { return {data(), size_}; }
  std::span<const Element> span() const { return {data(), size_}; }
  operator std::span<const Element>() const { return span(); }

 private:
  std::unique_ptr<Element[]> elements_;
  std::size_t size_ = 0;
};

// What an array held at one moment.
template <class Element>
struct Snapshot {
  Shape shape;
  Buffer<Element> elements;  // Row by row.
  bool finite = true;        // Of floats: whether every element is, which the copy finds out.
};

// The shape and elements, row by row, of `numpy.asarray(values, dtype=float64, order="C")`, read
// in place where they are aligned and copied where not. In place they stay as they are only until
// Python code next runs, which may change the array or free its memory: whoever reads them does
// so before anything can run code (a call, a conversion, a new object that the collector may
// follow), or copies them first.
struct FloatView {
  Object array;  // What holds the elements.
  Shape shape;
  std::span<const double> elements;
  Buffer<double> copy;  // The elements, where they are not read in place.
};
FloatView float_view(Handle values);

// Whether every value is finite, looked at with no branch on each.
bool all_finite(std::span<const double> values);

// `numpy.asarray(values, dtype=float64)`.
Object float_array(Handle values);

// The content of `numpy.asarray(values, dtype=float64)` and of `numpy.asarray(values, dtype=bool)`.
Snapshot<double> float_snapshot(Handle values);
Snapshot<std::uint8_t> bool_snapshot(Handle values);

// `float_array(matrix)[row, column]`: an IndexError unless there is such an element now.
double element_at(Handle matrix, std::size_t row, std::size_t column);

// `numpy.zeros(shape, dtype=float64)`.
Object zeros(const Value& shape);

// A new float64 array of `shape` (a length or a tuple), and its elements, row by row, which are
// not yet set. Nobody else holds the array until it is handed out, so nothing can resize it: the
// elements can be written in place, as long as all are written before then.
struct NewArray {
  Object array;
  std::span<double> elements;
};
NewArray new_array(const Value& shape);

// A new float64 array. `shape` is a length or a tuple, and must account for every element.
Object to_array(std::span<const double> elements, const Value& shape);

// `linalg.solve(matrix, vector)` as that name reads at the time of the call, for arrays of NumPy's
// own class: a square float64 matrix and a float64 vector. Where that is NumPy's own function and
// what it runs is as NumPy made it, the routine under it is called at once: the same bits, and the
// same LinAlgError for a singular matrix.
Object square_solve(Handle linalg, Handle matrix, Handle vector);

}  // namespace velkardune
