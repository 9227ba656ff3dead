// The positions of one settlement: their ids in order, and the quantities that are still open.
#pragma once

#include <cstdint>
#include <vector>

#include "common/object.h"

namespace velkardune::settlement {

class Positions {
 public:
  // The text forms of the keys of `positions`, sorted, then the open quantities: the floating-point
  // conversion of each value, under the text form of its key.
  explicit Positions(Handle positions);

  // A tuple of the ids in ascending order of code points.
  const Object& ids() const { return ids_; }

  // The place of `ids[rank]` among the positions, where they are known without running code;
  // else -1.
  Py_ssize_t place(std::size_t rank) const {
    return open_ ? -1 : static_cast<Py_ssize_t>(places_[rank]);
  }

  // `open.pop(ids[rank])`: the open quantity of that id, which is then no longer open.
  double take(std::size_t rank);

  // A dictionary of the quantities still open, in the order of `positions`.
  Object still_open();

 private:
  bool take_exact(Handle positions);

  struct Entry {
    Object id;
    Object quantity;  // An exact float.
    bool open = true;
  };

  Object ids_;
  // Where `positions` is an exact dictionary of exact texts to quantities whose conversion runs no
  // code, its entries in its own order and, by rank, the place of each id among them: nothing that
  // Python code could reach. Any other positions make the open dictionary at once.
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> places_;
  Object open_;
};

}  // namespace velkardune::settlement
