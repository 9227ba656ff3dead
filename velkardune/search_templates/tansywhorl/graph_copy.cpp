#include "velkardune/search_templates/tansywhorl/graph_copy.h"

#include <span>
#include <unordered_map>

#include "common/common.h"

namespace velkardune::tansywhorl {
namespace {

constinit Library standard_deepcopy{"copy"_k, "deepcopy"_k};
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

// Copies exact dictionaries, lists and tuples of plain scalars as `copy.deepcopy` does: what is
// shared stays shared, cycles included. At anything else, or beyond `kMaxDepth`, it gives up and
// returns a null object.
//
// A search spends much of its time here. The collector is paused for as long as the copier lives,
// so no other code runs, nothing changes, and the originals can be read without taking references.
class PlainCopier {
 public:
  PlainCopier() = default;
  PlainCopier(const PlainCopier&) = delete;
  PlainCopier& operator=(const PlainCopier&) = delete;
  ~PlainCopier() {
    if (was_collecting_) PyGC_Enable();
  }

  Object copy(Handle value) {
    if (is_plain_scalar(value)) return borrow(value);
    root_ = value.ptr();
    return copy_container(value, true, 0);
  }

 private:
  // A part held only by its parent and the parent's shallow copy is not shared, so is not noted.
  Object copy_part(Handle part, int depth) {
    return copy_container(part, Py_REFCNT(part.ptr()) > 2, depth + 1);
  }

  // A shallow copy first, which is made in one go, and in which the containers are then replaced.
  Object copy_container(Handle original, bool may_be_shared, int depth) {
    Object unshared;
    Object& copy = may_be_shared ? noted_copy(original.ptr()) : unshared;
    if (copy) return copy;
    if (depth >= kMaxDepth) return {};
    if (is_exactly(original, PyDict_Type)) {
      copy = checked(PyDict_Copy(original.ptr()));
      return deepen_dict(copy, depth) ? copy : Object();
    }
    if (is_exactly(original, PyList_Type)) {
      copy = shallow_list_copy(original);
      return deepen_list(copy, depth) ? copy : Object();
    }
    if (!is_exactly(original, PyTuple_Type)) return {};
    const Object elements = shallow_list_copy(original);
    if (!deepen_list(elements, depth)) return {};
    // A tuple exists only after its elements do, so a cycle may have copied it meanwhile.
    if (!copy) copy = tuple_with(elements, original);
    return copy;
  }

  // Where the copy of a part that may be shared is noted. The root has a place of its own, so that
  // a tree in which nothing is shared, as most are, needs no table.
  Object& noted_copy(PyObject* original) {
    return original == root_ ? root_copy_ : copies_[original];
  }

  bool deepen_dict(Handle dict, int depth) {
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

  bool deepen_list(Handle list, int depth) {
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

  bool was_collecting_ = PyGC_Disable() != 0;
  PyObject* root_ = nullptr;
  Object root_copy_;
  std::unordered_map<PyObject*, Object> copies_;
};

}  // namespace

GraphCopy copy_of_graph(Handle graph) {
  const Object deepcopy = global("deepcopy"_k);
  if (deepcopy.is(Handle(standard_deepcopy))) {
    if (Object copy = PlainCopier().copy(graph)) return {std::move(copy), true};
  }
  const RecursionCap cap(kDeepcopyFramesPerContainer);
  return {callee(deepcopy)({graph})};
}

}  // namespace velkardune::tansywhorl
