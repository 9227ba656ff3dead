#include "common/array.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "common/call.h"
#include "common/clones.h"
#include "common/containers.h"
#include "common/imports.h"
#include "common/internals.h"
#include "common/text.h"

namespace velkardune {
namespace {

// The running module's `numpy`, as a global is read.
constinit GlobalName numpy_module{"numpy"_k};

// `numpy.NAME` as the running module reads it now. Where its `numpy` is a module whose namespace
// reads with no code run, what was read stands while that module is the one the global holds and
// its namespace keeps its version, as each version is given once.
class NumpyName {
 public:
  constexpr explicit NumpyName(Key name) : name_(name) {}

  Object read() {
    const Object numpy = numpy_module.read();
    if (numpy.ptr() == numpy_ && dict_version(PyModule_GetDict(numpy_)) == numpy_version_) {
      return borrow(value_);
    }
    if (!PyModule_CheckExact(numpy.ptr())) return attr(numpy, name_);
    PyObject* const names = PyModule_GetDict(numpy.ptr());
    PyObject* const value = quiet_item(names, name_);
    if (value == nullptr) return attr(numpy, name_);
    // Borrowed: while the global holds the module and its version stands, it holds the value.
    numpy_ = numpy.ptr();
    value_ = value;
    numpy_version_ = dict_version(names);
    return borrow(value);
  }

 private:
  Key name_;
  PyObject* numpy_ = nullptr;
  PyObject* value_ = nullptr;
  std::uint64_t numpy_version_ = 0;
};

constinit NumpyName numpy_asarray{"asarray"_k};
constinit NumpyName numpy_empty{"empty"_k};
constinit NumpyName numpy_zeros{"zeros"_k};
constinit NumpyName numpy_float{"float64"_k};
constinit NumpyName numpy_bool{"bool_"_k};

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
  Shape shape_copy() const { return Shape(shape().begin(), shape().end()); }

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

// `numpy.asarray(values, dtype, order="C")`.
Object contiguous(Handle values, NumpyName& dtype) {
  return callee(numpy_asarray.read())({values, dtype.read(), "C"_k});
}

// Copies `to.size()` doubles from memory that need not be aligned, and tells whether every one is
// finite, which costs next to nothing while each passes by anyway.
VELKARDUNE_CLONED bool copy_all_finite(const std::byte* from, std::span<double> to) {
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
Snapshot<Element> snapshot(Handle values, NumpyName& dtype) {
  const Object array = contiguous(values, dtype);
  const ArrayView<Element> view(array, PyBUF_C_CONTIGUOUS);
  Snapshot<Element> copy{view.shape_copy(), Buffer<Element>(view.bytes().size() / sizeof(Element))};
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
  return callee(numpy_asarray.read())({values, numpy_float.read()});
}

Snapshot<double> float_snapshot(Handle values) {
  return snapshot<double>(values, numpy_float);
}

Snapshot<std::uint8_t> bool_snapshot(Handle values) {
  return snapshot<std::uint8_t>(values, numpy_bool);
}

FloatView float_view(Handle values) {
  FloatView view{contiguous(values, numpy_float), {}, {}, {}};
  const ArrayView<double> memory(view.array, PyBUF_C_CONTIGUOUS);
  view.shape = memory.shape_copy();
  const std::span<const std::byte> bytes = memory.bytes();
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(double) == 0) {
    view.elements = {reinterpret_cast<const double*>(bytes.data()), bytes.size() / sizeof(double)};
  } else {
    view.copy = Buffer<double>(bytes.size() / sizeof(double));
    std::ranges::copy(bytes, std::as_writable_bytes(view.copy.span()).begin());
    view.elements = view.copy.span();
  }
  return view;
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
  return callee(numpy_zeros.read())({shape});
}

NewArray new_array(const Value& shape) {
  Object array = callee(numpy_empty.read())({shape});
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

}  // namespace velkardune
