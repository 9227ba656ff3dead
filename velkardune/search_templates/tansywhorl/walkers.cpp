#include "velkardune/search_templates/tansywhorl/walkers.h"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/common.h"
#include "common/native_type.h"
#include "velkardune/search_templates/tansywhorl/nodes.h"

namespace velkardune::tansywhorl {
namespace {

constexpr std::size_t kUsualDepth = 16;

// The children of a node `depth` levels down, or a null object when it has none to walk.
Object children_to_walk(Handle node, std::size_t depth) {
  if (!is_dict(node)) return {};
  Object children = walked_children(node);
  if (children && depth >= kMaxDepth) {
    raise(PyExc_RecursionError, "maximum recursion depth exceeded while walking a graph");
  }
  return children;
}

// Appends the positions of the data children of a rotation node.
void add_data_positions(Handle node, std::vector<Py_ssize_t>& positions) {
  Py_ssize_t position = 0;
  for (const Object& child : elements_of(children_of(node))) {
    if (is_data_child(child)) positions.push_back(position);
    ++position;
  }
}

// What a walk raises is its caller's, but for a StopIteration: left as it is, it would read as
// the end of the graph.
[[noreturn]] void raise_as_a_generator(const Error& error) {
  const Except handling(error, PyExc_StopIteration);
  raise_from(error.exception(), PyExc_RuntimeError, "generator raised StopIteration");
}

// A loop over the children of one node.
struct Level {
  Elements children;
  Py_ssize_t position = -1;
};

// A suspended walk. It reads a node's children only when it is asked to go on from that node.
struct Walk {
  void references(const auto& visit) {
    visit(node);  // First: once the collector has cleared it, the rest is never read.
    visit(root_path);
    for (Level& level : levels) level.children.references(visit);
  }

  // What to yield at a rotation node, or a null object for nothing.
  Object (*item_at)(Walk&);
  Object node;  // Null when the walk is over.
  Object root_path;
  std::vector<Level> levels{};               // From the root down to the parent of `node`.
  std::vector<Py_ssize_t> data_positions{};  // Scratch space, kept to save allocations.
  bool started = false;
  bool running = false;
};

PyTypeObject* define_walk_type();
using WalkType = NativeType<Walk, define_walk_type>;

void descend(Walk& walk) {
  if (const Object children = children_to_walk(walk.node, walk.levels.size())) {
    walk.levels.push_back({elements_of(children)});
  }
}

// Letting go of an object can start the collector, which must not find it still in `levels`.
void ascend(Walk& walk) {
  const Level left = std::move(walk.levels.back());
  walk.levels.pop_back();
}

// Moves to the next value in walk order, if there is one.
bool advance(Walk& walk) {
  if (!std::exchange(walk.started, true)) return true;
  for (descend(walk); !walk.levels.empty(); ascend(walk)) {
    Level& level = walk.levels.back();
    if (Object child = level.children.next()) {
      ++level.position;
      walk.node = std::move(child);
      return true;
    }
  }
  return false;
}

void finish(Walk& walk) {
  walk.node = Object();
  while (!walk.levels.empty()) ascend(walk);
}

Object next_item(Walk& walk) {
  try {
    while (advance(walk)) {
      if (!is_rotation(walk.node)) continue;
      if (Object found = walk.item_at(walk)) return found;
    }
    finish(walk);
    return {};
  } catch (const Error& error) {
    finish(walk);
    raise_as_a_generator(error);
  }
}

PyObject* next_slot(PyObject* self) {
  return for_interpreter([&] {
    Walk& walk = WalkType::state(self);
    if (!walk.node) return Object();
    if (walk.running) raise(PyExc_ValueError, "generator already executing");
    const DepthGuard guard;  // A node's children may be another walk, and so on without end.
    walk.running = true;
    return try_finally([&] { return next_item(walk); }, [&] { walk.running = false; });
  });
}

PyTypeObject* define_walk_type() {
  return WalkType::define(
      "velkardune.search_templates.tansywhorl.walker",
      {type_slot(Py_tp_iter, PyObject_SelfIter), type_slot(Py_tp_iternext, next_slot)});
}

Object start(Walk walk) {
  walk.levels.reserve(kUsualDepth);
  return WalkType::create(std::move(walk));
}

Object node_at(Walk& walk) {
  return walk.node;
}

// Hot enough to fill the tuple in place, with no list in between.
template <class Range, class Projection = std::identity>
Object tuple_of_positions(const Range& range, Projection position_of = {}) {
  Object tuple = checked(PyTuple_New(std::ssize(range)));
  PyObject** slot = PySequence_Fast_ITEMS(tuple.ptr());
  for (const auto& each : range) {
    *slot++ = to_object(std::invoke(position_of, each)).release().ptr();
  }
  return tuple;
}

Object path_at(Walk& walk) {
  const Object below_root = tuple_of_positions(walk.levels, &Level::position);
  return checked(PySequence_Concat(walk.root_path.ptr(), below_root.ptr()));
}

Object target_at(Walk& walk) {
  walk.data_positions.clear();
  add_data_positions(walk.node, walk.data_positions);
  if (walk.data_positions.empty()) return {};
  return tuple_of({path_at(walk), tuple_of_positions(walk.data_positions)});
}

// What a host has bound in place of the module's walker of that kind, if anything.
Object walker_replacement(Walker walker) {
  switch (walker) {
    case Walker::kNodes:
      return replacement_of<walk_nodes>();
    case Walker::kPaths:
      return replacement_of<walk_paths>();
    case Walker::kTargets:
      break;
  }
  return replacement_of<walk_targets>();
}

// A walk run to its end in one go, by recursion: the reads of the lazy walk in the same order,
// without a suspended state to keep up for every node. Each node is held by the loop over its
// parent's children, and each children's value by its own loop.
//
// `visit` runs for every node of a graph, so the helpers it calls are inlined into it: a call for
// each of them took a tenth of a walk.
class Collector {
 public:
  // Nodes go into the list `nodes`, paths into `positions` and `spans`.
  Collector(Walker walker, Handle left_out, Handle nodes, std::vector<Py_ssize_t>& positions,
            std::vector<Found::Span>& spans)
      : walker_(walker), left_out_(left_out), nodes_(nodes), positions_(positions), spans_(spans) {}

  [[gnu::flatten]] void visit(Handle node) {
    if (!is_dict(node)) return;
    if (is_of_kind(node, "rotation"_k)) add_item(node);
    const Object children = children_to_walk(node, path_.size());
    if (!children) return;
    path_.push_back(0);
    if (is_exactly(children, PyList_Type) || is_exactly(children, PyTuple_Type)) {
      visit_elements(children);
    } else {
      for (const Object& child : elements_of(children)) {
        visit(child);
        ++path_.back();
      }
    }
    path_.pop_back();
  }

 private:
  // The elements of an exact list or tuple, read in place. The size is read again for each, as
  // a list's iterator does, since a child's code may change the list.
  void visit_elements(Handle sequence) {
    for (Py_ssize_t position = 0; position < Py_SIZE(sequence.ptr()); ++position) {
      path_.back() = position;
      visit(borrow(PySequence_Fast_GET_ITEM(sequence.ptr(), position)));
    }
  }

  void add_item(Handle node) {
    const std::size_t start = positions_.size();
    switch (walker_) {
      case Walker::kNodes:
        if (!node.is(left_out_)) append(nodes_, node);
        return;
      case Walker::kPaths:
        positions_.insert(positions_.end(), path_.begin(), path_.end());
        spans_.push_back({start, positions_.size(), positions_.size()});
        return;
      case Walker::kTargets:
        break;
    }
    positions_.insert(positions_.end(), path_.begin(), path_.end());
    const std::size_t path_end = positions_.size();
    add_data_positions(node, positions_);
    if (positions_.size() == path_end) {
      positions_.resize(start);  // A node without data children is no target.
    } else {
      spans_.push_back({start, path_end, positions_.size()});
    }
  }

  Walker walker_;
  Handle left_out_;
  Handle nodes_;
  std::vector<Py_ssize_t>& positions_;
  std::vector<Found::Span>& spans_;
  std::vector<Py_ssize_t> path_;  // From the root to the node being visited.
};

// `index` as a list reads it, when it is an integer within the list's bounds.
std::optional<std::size_t> index_within(Handle index, Py_ssize_t size) {
  if (!is_exactly(index, PyLong_Type)) return std::nullopt;
  int overflow = 0;
  long long position = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) return std::nullopt;
  if (position < 0) position += size;
  if (position < 0 || position >= size) return std::nullopt;
  return static_cast<std::size_t>(position);
}

}  // namespace

Object walk_nodes(Handle graph) {
  return start({node_at, borrow(graph), tuple_of()});
}

Object walk_paths(Handle graph, Handle path) {
  return start({path_at, borrow(graph), to_tuple(path)});
}

Object walk_targets(Handle graph, Handle path) {
  return start({target_at, borrow(graph), to_tuple(path)});
}

Py_ssize_t Found::size() const {
  return list_ ? length(list_) : std::ssize(spans_);
}

Object Found::item(Handle index) const {
  if (list_) return velkardune::item(list_, index);
  if (const auto position = index_within(index, size())) return materialised(*position);
  const Object items = list_of();
  for (std::size_t each = 0; each < spans_.size(); ++each) append(items, materialised(each));
  return velkardune::item(items, index);
}

Object Found::materialised(std::size_t index) const {
  const Span& span = spans_.at(index);
  const auto positions = std::span(positions_);
  Object path = tuple_of_positions(positions.subspan(span.start, span.path_end - span.start));
  if (walker_ == Walker::kPaths) return path;
  return tuple_of(
      {path, tuple_of_positions(positions.subspan(span.path_end, span.end - span.path_end))});
}

Found walk_to_list(Walker walker, Handle graph, Handle left_out) {
  Found found;
  found.walker_ = walker;
  if (const Object replacement = walker_replacement(walker)) {
    found.list_ = list_of();
    for (const Object& item : elements_of(call(replacement, {graph}))) {
      if (!item.is(left_out)) append(found.list_, item);
    }
    return found;
  }
  if (walker == Walker::kNodes) found.list_ = list_of();
  Collector collector(walker, left_out, found.list_, found.positions_, found.spans_);
  try {
    collector.visit(graph);
  } catch (const Error& error) {
    raise_as_a_generator(error);
  }
  return found;
}

}  // namespace velkardune::tansywhorl
