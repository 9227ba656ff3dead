// The walk run to its end in one go, for the operators.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "common/common.h"
#include "velkardune/search_templates/tansywhorl/nodes.h"
#include "velkardune/search_templates/tansywhorl/walk_steps.h"
#include "velkardune/search_templates/tansywhorl/walkers.h"

namespace velkardune::tansywhorl {
namespace {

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

}  // namespace

// A walk run to its end in one go: the reads of the lazy walk in the same order, without a
// suspended state to keep up between items. Each node is read as the walk reaches it, and its
// children are walked next; a loop over them is held until it is done.
class Collector {
 public:
  Collector(Walker walker, Handle left_out, Found& found)
      : walker_(walker), left_out_(left_out), found_(found) {
    levels_.reserve(kUsualDepth);
    if (walker == Walker::kNodes) found_.objects_.reserve(kUsualNodes);
  }

  // Inlines the helpers that run for every node: a call for each of them took a tenth of a walk.
  [[gnu::flatten]] void walk(Handle graph) {
    enter(graph, kNoParent, 0);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (const Object child = level.children.next()) {
        enter(child, level.node, level.position++);
      } else {
        levels_.pop_back();
      }
    }
  }

 private:
  struct Level {
    Elements children;
    std::size_t node;  // Whose children they are, as an index into the nodes entered.
    Py_ssize_t position = 0;
  };

  // `parent` is the index of the node whose children hold `node`, or `kNoParent` for the root.
  void enter(Handle node, std::size_t parent, Py_ssize_t position) {
    if (!is_node(node)) return;
    std::size_t index = kNoParent;
    if (walker_ != Walker::kNodes) {  // Only paths need to know the nodes on their way.
      index = found_.own_nodes_.size();
      found_.own_nodes_.push_back({parent, position});
    }
    if (walker_ == Walker::kTargets) return enter_target(node, index);
    if (is_of_kind(node, "rotation"_k)) add_item(node, index);
    descend(children_to_walk(node, levels_.size()), index);
  }

  // A rotation node's children are read once: its data children, and the walk below, are found
  // among them.
  void enter_target(Handle node, std::size_t index) {
    const bool rotation = is_of_kind(node, "rotation"_k);
    const Object children = children_to_walk(node, levels_.size());
    if (rotation) add_target(children, index);
    descend(children, index);
  }

  void descend(Handle children, std::size_t index) {
    if (children) levels_.push_back({elements_of(children), index});
  }

  void add_item(Handle node, std::size_t index) {
    if (walker_ == Walker::kPaths) {
      found_.chosen_.push_back(index);
    } else if (!node.is(left_out_)) {
      found_.objects_.push_back(borrow(node));
    }
  }

  void add_target(Handle children, std::size_t index) {
    const std::size_t start = found_.data_.size();
    add_data_positions(children, found_.data_);
    if (found_.data_.size() == start) return;
    found_.chosen_.push_back(index);
    found_.data_spans_.push_back({start, found_.data_.size()});
  }

  Walker walker_;
  Handle left_out_;
  Found& found_;
  std::vector<Level> levels_;  // From the root down to the parent of the node being read.
};

namespace {

// The nodes that a walk of the outlined copy would yield.
std::vector<std::size_t> chosen_in(const Outline& outline, Walker walker) {
  std::vector<std::size_t> chosen;
  for (std::size_t index = 0; index < outline.nodes.size(); ++index) {
    const OutlineNode& node = outline.nodes[index];
    if (node.kind != Kind::kRotation) continue;
    if (walker == Walker::kPaths || node.data_children > 0) chosen.push_back(index);
  }
  return chosen;
}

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

Py_ssize_t Found::size() const {
  return walker_ == Walker::kNodes ? std::ssize(objects_) : std::ssize(chosen_);
}

Object Found::item(Handle index) const {
  if (const auto position = index_within(index, size())) return materialised(*position);
  const Object items = list_of();
  for (std::size_t each = 0; each < static_cast<std::size_t>(size()); ++each) {
    append(items, materialised(each));
  }
  return velkardune::item(items, index);
}

Object Found::materialised(std::size_t index) const {
  if (walker_ == Walker::kNodes) return objects_[index];
  Object path = path_of(chosen_[index]);
  if (walker_ == Walker::kPaths) return path;
  return tuple_of({path, data_positions_of(index)});
}

Object Found::path_of(std::size_t node) const {
  std::vector<Py_ssize_t> positions;
  for (; nodes_[node].parent != kNoParent; node = nodes_[node].parent) {
    positions.push_back(nodes_[node].position);
  }
  std::ranges::reverse(positions);
  return tuple_of_positions(positions);
}

// A walk notes them for each target it finds. An outline has no room for them: they are those of
// the node's children among the nodes that follow it, up to the first that is not below it, whose
// parent comes before it.
Object Found::data_positions_of(std::size_t index) const {
  if (!data_spans_.empty()) {
    const Span span = data_spans_[index];
    return tuple_of_positions(std::span(data_).subspan(span.start, span.end - span.start));
  }
  const std::size_t target = chosen_[index];
  std::vector<Py_ssize_t> positions;
  for (std::size_t each = target + 1; each < nodes_.size() && nodes_[each].parent >= target;
       ++each) {
    const OutlineNode& node = nodes_[each];
    if (node.parent == target && node.kind != Kind::kOther) positions.push_back(node.position);
  }
  return tuple_of_positions(positions);
}

Found walk_to_list(Walker walker, Handle graph, Handle left_out, const Outline* outline) {
  Found found;
  found.walker_ = walker;
  if (const Object replacement = walker_replacement(walker)) {
    found.walker_ = Walker::kNodes;  // Its items are kept as they are.
    for (const Object& item : elements_of(callee(replacement)({graph}))) {
      if (!item.is(left_out)) found.objects_.push_back(item);
    }
    return found;
  }
  if (outline != nullptr && outline->complete && walker != Walker::kNodes) {
    found.nodes_ = outline->nodes;
    found.chosen_ = chosen_in(*outline, walker);
    return found;
  }
  try {
    Collector(walker, left_out, found).walk(graph);
  } catch (const Error& error) {
    raise_as_a_generator(error);
  }
  found.nodes_ = found.own_nodes_;
  return found;
}

}  // namespace velkardune::tansywhorl
