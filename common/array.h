// NumPy arrays, in and out. Any layout will do: strided, unaligned or read-only.
//
// NumPy frees the memory of an array that is resized, even while that memory is lent out, and any
// call into the interpreter can run code that resizes. So no view of an array leaves these
// functions: they hand out copies.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/object.h"

namespace velkardune {

using Shape = std::vector<std::size_t>;

// What an array held at one moment.
template <class Element>
struct Snapshot {
  Shape shape;
  std::vector<Element> elements;  // Row by row.
};

// `numpy.asarray(values, dtype=float64)`.
Object float_array(Handle values);

// The content of `numpy.asarray(values, dtype=float64)` and of `numpy.asarray(values, dtype=bool)`.
Snapshot<double> float_snapshot(Handle values);
Snapshot<std::uint8_t> bool_snapshot(Handle values);

// `float_array(matrix)[row, column]`: an IndexError unless there is such an element now.
double element_at(Handle matrix, std::size_t row, std::size_t column);

// `numpy.zeros(shape, dtype=float64)`.
Object zeros(const Value& shape);

// A new float64 array. `shape` is a length or a tuple, and must account for every element.
Object to_array(std::span<const double> elements, const Value& shape);

}  // namespace velkardune
