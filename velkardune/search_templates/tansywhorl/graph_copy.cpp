#include "velkardune/search_templates/tansywhorl/graph_copy.h"

#include <span>
#include <unordered_map>

#include "common/common.h"
#include "velkardune/search_templates/tansywhorl/standard_deepcopy.h"

namespace velkardune::tansywhorl {
namespace {

constexpr int kDeepcopyFramesPerContainer = 3;

std::span<PyObject*> slots_of(Handle sequence) {
  return {PySequence_Fast_ITEMS(sequence.ptr()), static_cast<std::size_t>(Py_SIZE(sequence.ptr()))};
}

// `list(sequence)` for an exact list or tuple, made in one go.
Object shallow_list_copy(Handle sequence) {
  const std::span<PyObject*> elements = slots_of(sequence);
  Object list = checked(PyList_New(std::ssize(elements)));
  std::ranges::copy(elements, PySequence_Fast_ITEMS(list.ptr()));
  for (PyObject* element : elements) Py_INCREF(element);
  return list;
}

// What a copy does with a value: shares it, copies it, or gives up. Texts and then containers are
// tested first: they are most of a graph, and the full test of a scalar costs several times as
// much.
enum class Part { kShared, kCopied, kForeign };

Part part_of_a_copy(PyObject* value) {
  if (is_exactly(value, PyUnicode_Type)) return Part::kShared;
  if (is_exactly(value, PyDict_Type) || is_exactly(value, PyList_Type) ||
      is_exactly(value, PyTuple_Type)) {
    return Part::kCopied;
  }
  return is_plain_scalar(value) ? Part::kShared : Part::kForeign;
}

// A tuple whose elements are their own copies is its own copy too.
Object tuple_with(Handle elements, Handle original) {
  return std::ranges::equal(slots_of(elements), slots_of(original)) ? borrow(original)
                                                                    : to_tuple(elements);
}

// Where a container stands in the graph: a node that a walk would enter, the children of a node,
// or anywhere else.
enum class Role : char { kNode, kChildren, kElsewhere };

// For a node, `owner` is the index in the outline of its parent and `position` its place among the
// parent's children; for children, `owner` is the index of their node.
struct Place {
  Role role = Role::kElsewhere;
  std::size_t owner = kNoParent;
  Py_ssize_t position = 0;
};

// Copies exact dictionaries, lists and tuples of plain scalars as `copy.deepcopy` does: what is
// shared stays shared, cycles included. At anything else, or beyond `kMaxDepth`, it gives up and
// returns a null object. On the way it can outline the graph, so that no walk of the copy is
// needed.
//
// A search spends much of its time here. The collector is paused for as long as the copier lives,
// so no other code runs, nothing changes, and the originals can be read without taking references.
class PlainCopier {
 public:
  // Without an outline to make, no container is a node.
  explicit PlainCopier(Outline* outline) : outline_(outline) {
    if (outline_ != nullptr) outline_->nodes.reserve(kUsualNodes);
  }
  PlainCopier(const PlainCopier&) = delete;
  PlainCopier& operator=(const PlainCopier&) = delete;
  ~PlainCopier() {
    if (was_collecting_) PyGC_Enable();
  }

  Object copy(Handle value) {
    if (is_plain_scalar(value)) return borrow(value);
    root_ = value.ptr();
    return copy_container(value, true, 0, {outline_ ? Role::kNode : Role::kElsewhere});
  }

 private:
  // A part held only by its parent and the parent's shallow copy is not shared, so is not noted.
  Object copy_part(Handle part, int depth, const Place& place = {}) {
    return copy_container(part, Py_REFCNT(part.ptr()) > 2, depth + 1, place);
  }

  // A shallow copy first, which is made in one go, and in which the containers are then replaced.
  Object copy_container(Handle original, bool may_be_shared, int depth, const Place& place) {
    Object unshared;
    Object& copy = may_be_shared ? noted_copy(original.ptr()) : unshared;
    if (copy) {
      // A walk would go that way again, or round a cycle.
      if (place.role != Role::kElsewhere) outline_->complete = false;
      return copy;
    }
    if (depth >= kMaxDepth) return {};
    if (is_exactly(original, PyDict_Type)) {
      copy = checked(PyDict_Copy(original.ptr()));
      return deepen_dict(copy, depth, place) ? copy : Object();
    }
    if (is_exactly(original, PyList_Type)) {
      copy = shallow_list_copy(original);
      return deepen_list(copy, depth, place) ? copy : Object();
    }
    if (!is_exactly(original, PyTuple_Type)) return {};
    const Object elements = shallow_list_copy(original);
    if (!deepen_list(elements, depth, place)) return {};
    // A tuple exists only after its elements do, so a cycle may have copied it meanwhile.
    if (!copy) copy = tuple_with(elements, original);
    return copy;
  }

  bool deepen_dict(Handle dict, int depth, const Place& place) {
    if (place.role == Role::kNode) return deepen_node(dict, depth, add_node(place));
    return deepen_entries(dict, depth);
  }

  bool deepen_list(Handle list, int depth, const Place& place) {
    if (place.role == Role::kChildren) return deepen_children(list, depth, place.owner);
    return deepen_elements(list, depth);
  }

  // Where the copy of a part that may be shared is noted. The root has a place of its own, so that
  // a tree in which nothing is shared, as most are, needs no table.
  Object& noted_copy(PyObject* original) {
    return original == root_ ? root_copy_ : copies_[original];
  }

  bool deepen_entries(Handle dict, int depth) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (Py_ssize_t position = 0; PyDict_Next(dict.ptr(), &position, &key, &value) != 0;) {
      if (part_of_a_copy(key) != Part::kShared) return false;
      const Part part = part_of_a_copy(value);
      if (part == Part::kShared) continue;
      if (part == Part::kForeign) return false;
      const Object copy = copy_part(value, depth);
      if (!copy) return false;
      checked(PyDict_SetItem(dict.ptr(), key, copy.ptr()));
    }
    return true;
  }

  bool deepen_elements(Handle list, int depth) {
    for (PyObject*& element : slots_of(list)) {
      const Part part = part_of_a_copy(element);
      if (part == Part::kShared) continue;
      if (part == Part::kForeign) return false;
      Object copy = copy_part(element, depth);
      if (!copy) return false;
      std::swap(element, copy.ptr());
    }
    return true;
  }

  std::size_t add_node(const Place& place) {
    outline_->nodes.push_back({place.owner, place.position});
    return outline_->nodes.size() - 1;
  }

  // What an entry of a node is to a walk: its "type", its "children", or neither. The keys of most
  // graphs are these very texts, and an interned text equals no other interned one.
  enum class Entry : char { kType, kChildren, kNeither };

  Entry entry_named(PyObject* key) const {
    if (key == type_key_) return Entry::kType;
    if (key == children_key_) return Entry::kChildren;
    if (!is_exactly(key, PyUnicode_Type) || PyUnicode_CHECK_INTERNED(key)) return Entry::kNeither;
    if (equal(key, type_key_)) return Entry::kType;
    return equal(key, children_key_) ? Entry::kChildren : Entry::kNeither;
  }

  // `deepen_entries` for the node at `node` in the outline, whose "type" and "children" it notes.
  bool deepen_node(Handle dict, int depth, std::size_t node) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (Py_ssize_t position = 0; PyDict_Next(dict.ptr(), &position, &key, &value) != 0;) {
      if (part_of_a_copy(key) != Part::kShared) return false;
      const Entry entry = entry_named(key);
      Role role = Role::kElsewhere;
      if (entry == Entry::kType) {
        note_kind(node, value);
      } else if (entry == Entry::kChildren) {
        role = Role::kChildren;
        // A walk reads children of any other kind in its own way.
        if (!is_exactly(value, PyList_Type) && !is_exactly(value, PyTuple_Type)) {
          outline_->complete = false;
        }
      }
      const Part part = part_of_a_copy(value);
      if (part == Part::kShared) continue;
      if (part == Part::kForeign) return false;
      const Object copy = copy_part(value, depth, {role, node});
      if (!copy) return false;
      checked(PyDict_SetItem(dict.ptr(), key, copy.ptr()));
    }
    return true;
  }

  // Once a node's kind is known, its parent learns whether it is a data child.
  void note_kind(std::size_t node, Handle type) {
    OutlineNode& noted = outline_->nodes[node];
    noted.kind = kind_named(type);
    if (noted.kind != Kind::kOther && noted.parent != kNoParent) {
      ++outline_->nodes[noted.parent].data_children;
    }
  }

  // `deepen_elements` for the children of the node at `owner` in the outline.
  bool deepen_children(Handle list, int depth, std::size_t owner) {
    Py_ssize_t position = 0;
    for (PyObject*& element : slots_of(list)) {
      const Part part = part_of_a_copy(element);
      if (part == Part::kForeign) return false;
      if (part == Part::kCopied) {
        Object copy = copy_part(element, depth, {Role::kNode, owner, position});
        if (!copy) return false;
        std::swap(element, copy.ptr());
      }
      ++position;
    }
    return true;
  }

  bool was_collecting_ = PyGC_Disable() != 0;
  Outline* outline_;
  PyObject* const type_key_ = Handle("type"_k).ptr();
  PyObject* const children_key_ = Handle(kChildren).ptr();
  PyObject* root_ = nullptr;
  Object root_copy_;
  std::unordered_map<PyObject*, Object> copies_;
};

}  // namespace

GraphCopy copy_of_graph(Handle graph, bool outlined) {
  const Object deepcopy = global("deepcopy"_k);
  if (is_standard_deepcopy(deepcopy)) {
    Outline outline;
    if (Object copy = PlainCopier(outlined ? &outline : nullptr).copy(graph)) {
      return {std::move(copy), true, std::move(outline)};
    }
  }
  const RecursionCap cap(kDeepcopyFramesPerContainer);
  return {callee(deepcopy)({graph}), false, {}};
}

}  // namespace velkardune::tansywhorl
