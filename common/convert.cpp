/*
 * Sorts and converts Python values by testing for exact built-in types first, which settles common
 * values without running Python code. What those tests leave open goes to the interpreter, which
 * may run the value's own methods.
 */
#include "common/convert.h"

#include "common/depth.h"
#include "common/imports.h"

namespace velkardune {
namespace {

constinit Library mapping_kind{"collections.abc"_k, "Mapping"_k};
constinit Library sequence_kind{"collections.abc"_k, "Sequence"_k};

bool is_plain_sequence(Handle value) {
  return is_exactly(value, PyList_Type) || is_exactly(value, PyTuple_Type);
}

}  // namespace

bool is_mapping(Handle value) {
  if (is_dict(value)) return true;
  if (is_plain_scalar(value) || is_plain_sequence(value)) return false;
  return is_instance(value, mapping_kind);
}

bool is_sequence(Handle value) {
  if (is_list_or_tuple(value) || is_text(value)) return true;
  // Only an exact dict is ruled out: a subclass may also count as a Sequence, so it goes on to the
  // full test.
  if (is_plain_scalar(value) || is_exactly(value, PyDict_Type)) return false;
  return is_instance(value, sequence_kind);
}

bool is_blank(Handle value) {
  if (value.is_none()) return true;
  if (is_exactly(value, PyUnicode_Type)) return PyUnicode_GET_LENGTH(value.ptr()) == 0;
  // 0 and False are not blank; a text subclass is judged by its own equality.
  return !is_plain_scalar(value) && (equal(value, Py_None) || equal(value, ""_k));
}

Text detail::converted_text(Handle value) {
  const RecursionCap cap;
  return Text::known(checked(PyObject_Str(value.ptr())));
}

Text repr_form(Handle value) {
  const RecursionCap cap;
  return Text::known(checked(PyObject_Repr(value.ptr())));
}

Text formatted(Handle value) {
  const RecursionCap cap;
  return Text::known(checked(PyObject_Format(value.ptr(), nullptr)));
}

std::optional<long long> small_integer(Handle integer) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  // The call also gives -1 on overflow or error: 2**63 sets `overflow` to 1 and yields nothing,
  // while a real -1 leaves no error pending.
  if (overflow != 0) return std::nullopt;
  if (number == -1 && PyErr_Occurred() != nullptr) raise_pending();
  return number;
}

bool compare(const Value& left, int operation, const Value& right) {
  return truth(checked(PyObject_RichCompare(left.ptr(), right.ptr(), operation)));
}

}  // namespace velkardune
