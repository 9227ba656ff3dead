// The walk run to its end in one go, for the operators.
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

// A walk run to its end in one go: the reads of the lazy walk in the same order, without a
// suspended state to keep up between items. Each node is read as the walk reaches it, and its
// children are walked next; a loop over them is held until it is done.
//
// The walk of a copy made in one go, whose reads run no code and change nothing, reads each entry
// once, in place: a child's kind is read with its parent's data children, and a node's children
// once. Children that are neither a list nor a tuple are read as the lazy walk reads them.
class Collector {
 public:
  // Nodes go into the list `nodes`, paths into `positions` and `spans`.
  Collector(Walker walker, bool made_in_one_go, Handle left_out, Handle nodes,
            std::vector<Py_ssize_t>& positions, std::vector<Found::Span>& spans)
      : walker_(walker),
        made_in_one_go_(made_in_one_go && walker != Walker::kNodes),
        left_out_(left_out),
        nodes_(nodes),
        positions_(positions),
        spans_(spans) {
    levels_.reserve(kUsualDepth);
  }

  // Inlines the helpers that run for every node: a call for each of them took a tenth of a walk.
  [[gnu::flatten]] void walk(Handle graph) {
    enter(graph, Kind::kUnread);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (Object child = level.children.next()) {
        const auto position = static_cast<std::size_t>(++path_.back());
        enter(child, level.kinds_read ? kinds_[level.first_kind + position] : Kind::kUnread);
      } else {
        kinds_.resize(level.first_kind);
        leave();
      }
    }
  }

 private:
  struct Level {
    Elements children;
    std::size_t first_kind;  // Where the kinds of these children are, if they were read.
    bool kinds_read;
  };

  // `kind` is what the parent of a node in a copy made in one go read of it, if it did.
  void enter(Handle node, Kind kind) {
    if (made_in_one_go_ && is_exactly(node, PyDict_Type)) {
      const Handle children = entry(node, kChildren);
      if (!children || is_exactly(children, PyList_Type) || is_exactly(children, PyTuple_Type)) {
        return enter_copy(node, kind, children);
      }
    }
    if (!is_dict(node)) return;
    if (is_of_kind(node, "rotation"_k)) add_item(node);
    if (const Object children = children_to_walk(node, path_.size())) descend(children, false);
  }

  void enter_copy(Handle node, Kind kind, Handle children) {
    if (kind == Kind::kUnread) kind = kind_of(node);
    const std::size_t first_kind = kinds_.size();
    if (kind == Kind::kRotation) add_copy_item(children);
    if (!children) return;
    if (path_.size() >= kMaxDepth) raise_too_deep();
    descend(children, kinds_.size() > first_kind);
  }

  void descend(Handle children, bool kinds_read) {
    const std::size_t count = kinds_read ? static_cast<std::size_t>(Py_SIZE(children.ptr())) : 0;
    levels_.push_back({elements_of(children), kinds_.size() - count, kinds_read});
    path_.push_back(-1);
  }

  void leave() {
    levels_.pop_back();
    path_.pop_back();
  }

  // `node` may be null for a walk of paths.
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
    add_target(start, path_end);
  }

  // A rotation node of a copy made in one go, whose children are `children`, if it has any.
  void add_copy_item(Handle children) {
    if (walker_ != Walker::kTargets) return add_item({});
    const std::size_t start = positions_.size();
    positions_.insert(positions_.end(), path_.begin(), path_.end());
    const std::size_t path_end = positions_.size();
    const Py_ssize_t count = children ? Py_SIZE(children.ptr()) : 0;
    for (Py_ssize_t position = 0; position < count; ++position) {
      const Handle child = PySequence_Fast_GET_ITEM(children.ptr(), position);
      const Kind kind = is_exactly(child, PyDict_Type) ? kind_of(child) : Kind::kOther;
      kinds_.push_back(kind);
      if (kind != Kind::kOther) positions_.push_back(position);
    }
    add_target(start, path_end);
  }

  // The path and data positions from `start` on, unless there are no data positions.
  void add_target(std::size_t start, std::size_t path_end) {
    if (positions_.size() == path_end) {
      positions_.resize(start);
    } else {
      spans_.push_back({start, path_end, positions_.size()});
    }
  }

  Walker walker_;
  bool made_in_one_go_;
  Handle left_out_;
  Handle nodes_;
  std::vector<Py_ssize_t>& positions_;
  std::vector<Found::Span>& spans_;
  std::vector<Level> levels_;     // From the root down to the parent of the node being read.
  std::vector<Py_ssize_t> path_;  // The node's position in each of them.
  std::vector<Kind> kinds_;       // Of the children of rotation nodes in a copy made in one go.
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

Found walk_to_list(Walker walker, Handle graph, Handle left_out, bool made_in_one_go) {
  Found found;
  found.walker_ = walker;
  if (const Object replacement = walker_replacement(walker)) {
    found.list_ = list_of();
    for (const Object& item : elements_of(callee(replacement)({graph}))) {
      if (!item.is(left_out)) append(found.list_, item);
    }
    return found;
  }
  if (walker == Walker::kNodes) found.list_ = list_of();
  Collector collector(walker, made_in_one_go, left_out, found.list_, found.positions_,
                      found.spans_);
  try {
    collector.walk(graph);
  } catch (const Error& error) {
    raise_as_a_generator(error);
  }
  return found;
}

}  // namespace velkardune::tansywhorl
