#include "velkardune/search_templates/tansywhorl/walkers.h"

#include <array>
#include <functional>
#include <vector>

#include "common/common.h"
#include "common/native_type.h"
#include "velkardune/search_templates/tansywhorl/nodes.h"

namespace velkardune::tansywhorl {
namespace {

constexpr std::size_t kUsualDepth = 16;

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
  if (!is_dict(walk.node)) return;
  const Object children = walked_children(walk.node);
  if (!children) return;
  if (walk.levels.size() >= kMaxDepth) {
    raise(PyExc_RecursionError, "maximum recursion depth exceeded while walking a graph");
  }
  walk.levels.push_back({elements_of(children)});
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
    // Left as it is, it would read as the end of the graph.
    const Except handling(error, PyExc_StopIteration);
    raise_from(error.exception(), PyExc_RuntimeError, "generator raised StopIteration");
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
  Py_ssize_t position = 0;
  for (const Object& child : elements_of(children_of(walk.node))) {
    if (is_data_child(child)) walk.data_positions.push_back(position);
    ++position;
  }
  if (walk.data_positions.empty()) return {};
  return tuple_of({path_at(walk), tuple_of_positions(walk.data_positions)});
}

// What each kind of walk yields at a rotation node, in the order of `Walker`.
constexpr std::array<Object (*)(Walk&), 3> kItemsAt{node_at, path_at, target_at};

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

Object collect(Walk walk, Handle left_out) {
  const Object items = list_of();
  walk.levels.reserve(kUsualDepth);
  while (const Object found = next_item(walk)) {
    if (!found.is(left_out)) append(items, found);
  }
  return items;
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

Object walk_to_list(Walker walker, Handle graph, Handle left_out) {
  const Object replacement = walker_replacement(walker);
  if (!replacement) {
    return collect({kItemsAt.at(static_cast<std::size_t>(walker)), borrow(graph), tuple_of()},
                   left_out);
  }
  const Object items = list_of();
  for (const Object& found : elements_of(call(replacement, {graph}))) {
    if (!found.is(left_out)) append(items, found);
  }
  return items;
}

}  // namespace velkardune::tansywhorl
