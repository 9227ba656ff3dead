#include "common/array.h"

#include <cstring>
#include <stdexcept>

#include "common/call.h"
#include "common/imports.h"
#include "common/text.h"

namespace velkardune {
namespace {

constinit Library numpy_asarray{"numpy"_k, "asarray"_k};
constinit Library numpy_zeros{"numpy"_k, "zeros"_k};
constinit Library numpy_float{"numpy"_k, "float64"_k};
constinit Library numpy_bool{"numpy"_k, "bool_"_k};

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

template <class Element>
Snapshot<Element> snapshot(Handle values, Handle dtype) {
  const Object array = call(numpy_asarray, {values, dtype, "C"_k});
  const ArrayView<Element> view(array, PyBUF_C_CONTIGUOUS);
  std::vector<Element> elements(view.bytes().size() / sizeof(Element));
  std::ranges::copy(view.bytes(), std::as_writable_bytes(std::span(elements)).begin());
  return {Shape(view.shape().begin(), view.shape().end()), std::move(elements)};
}

}  // namespace

Object float_array(Handle values) {
  return call(numpy_asarray, {values, Handle(numpy_float)});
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
  return call(numpy_zeros, {shape});
}

Object to_array(std::span<const double> elements, const Value& shape) {
  Object array = zeros(shape);
  const ArrayView<double> view(array, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE);
  if (view.bytes().size() != elements.size_bytes()) throw std::logic_error("a wrong array shape");
  std::ranges::copy(std::as_bytes(elements), view.bytes().begin());
  return array;
}

}  // namespace velkardune
