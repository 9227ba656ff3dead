#include "common/array.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"
#include "common/text.h"

namespace velkardune {
namespace {

constinit Library numpy_asarray{"numpy"_k, "asarray"_k};
constinit Library numpy_zeros{"numpy"_k, "zeros"_k};
constinit Library numpy_empty{"numpy"_k, "empty"_k};
constinit Library numpy_float{"numpy"_k, "float64"_k};
constinit Library numpy_bool{"numpy"_k, "bool_"_k};
// NumPy's own `solve`, the routine under it and what it hands the routine so that a singular
// matrix raises its LinAlgError, as NumPy 1 names them inside: a tuple of the three, or an empty
// one where this NumPy names them otherwise, and `solve` is then always called.
Object find_solve_routine() {
  const auto inner = [](Key module, Key name) {
    return none_on({PyExc_ImportError, PyExc_AttributeError, PyExc_Warning},
                   [&] { return import_from(module, name); });
  };
  const Object solve = inner("numpy.linalg.linalg"_k, "solve"_k);
  const Object routine = inner("numpy.linalg._umath_linalg"_k, "solve1"_k);
  const Object error_handling = inner("numpy.linalg.linalg"_k, "get_linalg_error_extobj"_k);
  const Object singular = inner("numpy.linalg.linalg"_k, "_raise_linalgerror_singular"_k);
  if (solve.is_none() || routine.is_none() || error_handling.is_none() || singular.is_none()) {
    return tuple_of();
  }
  return tuple_of({solve, routine, callee(error_handling)({singular})});
}

// Looked up once and kept for good.
Handle solve_routine() {
  static PyObject* found = nullptr;
  return found != nullptr ? found : keep_first(found, find_solve_routine().release().ptr());
}

// The memory of an array, good until the interpreter next runs. It need not be aligned, so its
// elements are only ever copied as bytes.
template <class Element>
class ArrayView {
 public:
  ArrayView(Handle array, int requirements) {
    checked(PyObject_GetBuffer(array.ptr(), &buffer_, requirements));
    if (buffer_.itemsize != sizeof(Element)) {
      PyBuffer_Release(&buffer_);
      throw std::logic_error("an array of another element type");
    }
  }
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;
  ~ArrayView() { PyBuffer_Release(&buffer_); }

  std::span<const Py_ssize_t> shape() const {
    return {buffer_.shape, static_cast<std::size_t>(buffer_.ndim)};
  }

  // Of a contiguous array.
  std::span<std::byte> bytes() const { return {start(), static_cast<std::size_t>(buffer_.len)}; }

  std::optional<Element> find(std::size_t row, std::size_t column) const {
    if (shape().size() != 2) return std::nullopt;
    if (std::cmp_greater_equal(row, shape()[0]) || std::cmp_greater_equal(column, shape()[1])) {
      return std::nullopt;
    }
    const Py_ssize_t offset = static_cast<Py_ssize_t>(row) * buffer_.strides[0] +
                              static_cast<Py_ssize_t>(column) * buffer_.strides[1];
    Element element;
    std::memcpy(&element, start() + offset, sizeof element);
    return element;
  }

 private:
  std::byte* start() const { return static_cast<std::byte*>(buffer_.buf); }

  Py_buffer buffer_;
};

// A finite value less itself is +0.0, whose bits are all zero, and any other value gives NaN; so
// the bits of such differences, taken together by OR, are zero only if every value is finite. An
// OR takes one step, so a loop of them runs on several values at once and seldom waits.
std::uint64_t difference_bits(double value) {
  return std::bit_cast<std::uint64_t>(value - value);
}

// Copies `to.size()` doubles from memory that need not be aligned, and tells whether every one is
// finite, which costs next to nothing while each passes by anyway. Compiled twice: once for any
// processor, and once for those with wider instructions, which the loader picks where it can.
[[gnu::target_clones("avx2", "default")]] bool copy_all_finite(const std::byte* from,
                                                               std::span<double> to) {
  std::uint64_t differences = 0;
  for (std::size_t index = 0; index < to.size(); ++index) {
    double element;
    std::memcpy(&element, from + index * sizeof element, sizeof element);
    to[index] = element;
    differences |= difference_bits(element);
  }
  return differences == 0;
}

template <class Element>
Snapshot<Element> snapshot(Handle values, Handle dtype) {
  const Object array = callee(numpy_asarray)({values, dtype, "C"_k});
  const ArrayView<Element> view(array, PyBUF_C_CONTIGUOUS);
  Snapshot<Element> copy{Shape(view.shape().begin(), view.shape().end()),
                         Buffer<Element>(view.bytes().size() / sizeof(Element))};
  if constexpr (std::is_same_v<Element, double>) {
    copy.finite = copy_all_finite(view.bytes().data(), copy.elements.span());
  } else {
    std::ranges::copy(view.bytes(), std::as_writable_bytes(copy.elements.span()).begin());
  }
  return copy;
}

}  // namespace

bool all_finite(std::span<const double> values) {
  std::uint64_t differences = 0;
  for (const double value : values) differences |= difference_bits(value);
  return differences == 0;
}

Object float_array(Handle values) {
  return callee(numpy_asarray)({values, Handle(numpy_float)});
}

Snapshot<double> float_snapshot(Handle values) {
  return snapshot<double>(values, numpy_float);
}

Snapshot<std::uint8_t> bool_snapshot(Handle values) {
  return snapshot<std::uint8_t>(values, numpy_bool);
}

double element_at(Handle matrix, std::size_t row, std::size_t column) {
  const Object array = float_array(matrix);
  if (const auto element = ArrayView<double>(array, PyBUF_STRIDES).find(row, column)) {
    return *element;
  }
  raise(PyExc_IndexError,
        concat({"index (", row, ", ", column, ") is out of bounds for an array of shape ",
                text_form(attr(array, "shape"_k))}));
}

Object zeros(const Value& shape) {
  return callee(numpy_zeros)({shape});
}

NewArray new_array(const Value& shape) {
  Object array = callee(numpy_empty)({shape});
  const std::span<std::byte> bytes =
      ArrayView<double>(array, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE).bytes();
  // The view may go: what pins the memory is that nobody else holds the array.
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(double) != 0) {
    throw std::logic_error("a new array that is not aligned");
  }
  return {std::move(array),
          {reinterpret_cast<double*>(bytes.data()), bytes.size() / sizeof(double)}};
}

Object to_array(std::span<const double> elements, const Value& shape) {
  auto [array, room] = new_array(shape);
  if (room.size() != elements.size()) throw std::logic_error("a wrong array shape");
  std::ranges::copy(elements, room.begin());
  return array;
}

Object square_solve(Handle linalg, Handle matrix, Handle vector) {
  const Object solve = attr(linalg, "solve"_k);
  const Handle own = solve_routine();
  if (length(own) == 0 || solve.ptr() != PyTuple_GET_ITEM(own.ptr(), 0)) {
    return callee(solve)({matrix, vector});
  }
  // NumPy's own checks the shapes and types in Python, which costs more than a small solve, and
  // then hands back the routine's result as it is: these arguments pass every check.
  return callee(PyTuple_GET_ITEM(own.ptr(), 1))(
      {matrix, vector, {"signature"_k, "dd->d"_k}, {"extobj"_k, PyTuple_GET_ITEM(own.ptr(), 2)}});
}

}  // namespace velkardune
