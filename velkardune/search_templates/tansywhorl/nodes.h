// A search-template graph is a tree of dictionaries. Any other value in it is an opaque leaf, which
// is never entered or chosen but has a position among its parent's children.
#pragma once

#include "common/containers.h"
#include "common/convert.h"

namespace velkardune::tansywhorl {

inline constexpr Key kChildren = "children"_k;

// The empty tuple, which the interpreter keeps for good.
inline Handle no_children() {
  static const Handle empty = tuple_of().release();
  return empty;
}

// `isinstance(value, dict)`. A value of a kind that a graph's leaves are commonly of answers at
// once; any other is asked its `__class__`, which may run code and may say `dict`, as a mock made
// with `spec=dict` does.
inline bool is_node(Handle value) {
  if (PyDict_Check(value.ptr())) return true;
  if (is_plain_scalar(value) || is_exactly(value, PyList_Type) || is_exactly(value, PyTuple_Type)) {
    return false;
  }
  return is_instance(value, reinterpret_cast<PyObject*>(&PyDict_Type));
}

inline Object children_of(Handle node) {
  return get(node, kChildren, no_children());
}

// The children of a node, or a null object when it has none to walk.
inline Object walked_children(Handle node) {
  if (is_exactly(node, PyDict_Type)) return find_item(node, kChildren);
  Object children = children_of(node);
  return children.is(no_children()) ? Object() : children;
}

// `node.get("type") == kind` for a dictionary. Its own entry is read in place: comparing texts runs
// no code that could take it away.
inline bool is_of_kind(Handle node, Key kind) {
  if (!is_exactly(node, PyDict_Type)) return equal(get(node, "type"_k), kind);
  PyObject* const type = PyDict_GetItemWithError(node.ptr(), Handle("type"_k).ptr());
  if (type == nullptr) {
    if (PyErr_Occurred() != nullptr) raise_pending();
    return false;  // None is no kind.
  }
  return is_exactly(type, PyUnicode_Type) ? equal(type, kind) : equal(borrow(type), kind);
}

// What a node's "type" says of it.
enum class Kind : char { kRotation, kFeature, kOther };

// The kind that a "type" of a plain scalar or a container gives: comparing it with a text runs no
// code.
inline Kind kind_named(Handle type) {
  if (equal(type, "rotation"_k)) return Kind::kRotation;
  return equal(type, "feature"_k) ? Kind::kFeature : Kind::kOther;
}

inline bool is_rotation(Handle value) {
  return is_node(value) && is_of_kind(value, "rotation"_k);
}

// A child that feeds data to its parent, and so can give way to another subtree.
inline bool is_data_child(Handle child) {
  if (!is_node(child)) return false;
  const Object type = get(child, "type"_k);
  return equal(type, "feature"_k) || equal(type, "rotation"_k);
}

}  // namespace velkardune::tansywhorl
