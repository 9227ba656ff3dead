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

inline Object children_of(Handle node) {
  return get(node, kChildren, no_children());
}

inline bool is_rotation(Handle value) {
  return is_dict(value) && equal(get(value, "type"_k), "rotation"_k);
}

// A child that feeds data to its parent, and so can give way to another subtree.
inline bool is_data_child(Handle child) {
  if (!is_dict(child)) return false;
  const Object type = get(child, "type"_k);
  return equal(type, "feature"_k) || equal(type, "rotation"_k);
}

}  // namespace velkardune::tansywhorl
