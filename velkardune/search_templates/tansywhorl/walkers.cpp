#include "velkardune/search_templates/tansywhorl/walkers.h"

#include <vector>

#include "common/common.h"
#include "common/native_type.h"
#include "velkardune/search_templates/tansywhorl/nodes.h"
#include "velkardune/search_templates/tansywhorl/walk_steps.h"

namespace velkardune::tansywhorl {
namespace {

// A loop over the children of one node.
struct Level {
  Elements children;
  Py_ssize_t position = -1;
};

// A suspended walk. It reads a node's children only when it is asked to go on from that node.
struct Walk {
  void references(const auto& visit) {
    visit(node);  // First: once the collector has cleared it, the rest is never read.
    visit(children);
    visit(root_path);
    for (Level& level : levels) level.children.references(visit);
  }

  // What to yield at a rotation node, or a null object for nothing.
  Object (*item_at)(Walk&);
  Object node;  // Null when the walk is over.
  Object root_path;
  // The children of `node`, once read: a target's data children are found among them.
  Object children{};
  bool children_read = false;
  std::vector<Level> levels{};               // From the root down to the parent of `node`.
  std::vector<Py_ssize_t> data_positions{};  // Scratch space, kept to save allocations.
  bool started = false;
  bool running = false;
};

PyTypeObject* define_walk_type();
using WalkType = NativeType<Walk, define_walk_type>;

// Reads the node's children, unless they were read for its item already.
Handle children_of_node(Walk& walk) {
  if (!std::exchange(walk.children_read, true)) {
    walk.children = children_to_walk(walk.node, walk.levels.size());
  }
  return walk.children;
}

void descend(Walk& walk) {
  Object children = std::move(walk.children);
  if (!std::exchange(walk.children_read, false)) {
    children = children_to_walk(walk.node, walk.levels.size());
  }
  if (children) walk.levels.push_back({elements_of(children)});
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
  const Object children = std::move(walk.children);
  walk.children_read = false;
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

Object path_at(Walk& walk) {
  const Object below_root = tuple_of_positions(walk.levels, &Level::position);
  return checked(PySequence_Concat(walk.root_path.ptr(), below_root.ptr()));
}

Object target_at(Walk& walk) {
  walk.data_positions.clear();
  add_data_positions(children_of_node(walk), walk.data_positions);
  if (walk.data_positions.empty()) return {};
  return tuple_of({path_at(walk), tuple_of_positions(walk.data_positions)});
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

}  // namespace velkardune::tansywhorl
