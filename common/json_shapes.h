// The keys of an object as the canonical writer spells them, kept for the next object of the
// same kind. Objects of one kind, such as the nodes of a graph, mostly hold the very same key
// objects in the same order, since one piece of code made them all: such an object is written
// with no sort and no escaping of its keys.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velkardune {

class JsonShape {
 public:
  // At most so many keys, and so many bytes of their spelling, make a shape.
  static constexpr std::size_t kKeys = 16;
  static constexpr std::size_t kText = 256;
  static constexpr std::size_t kPadding = 16;

  // Whether an object of `size` members may have this shape.
  bool has_size(std::size_t size) const { return size_ != 0 && size == size_; }

  // Whether the key at `place` in the order of insertion is this very object. A key whose
  // identity matches is the same text, so long as nothing can free a key between the write
  // that kept it and this one.
  bool has_key(std::size_t place, PyObject* key) const { return keys_[place] == key; }

  std::size_t size() const { return size_; }

  // Where the key at `place` in insertion order stands in sorted order.
  std::size_t rank(std::size_t place) const { return ranks_[place]; }

  // The spelling of the key at `rank` in sorted order: a comma before it unless it is the
  // first, the key as a JSON string, and the colon. `kPadding` bytes are readable from its start.
  std::string_view spelling(std::size_t rank) const {
    const Spot& spot = spots_[rank];
    return {text_.data() + spot.start, spot.size};
  }

  // Forgets the shape kept, and starts to keep that of an object of `size` members. False when
  // it has too many to keep.
  bool start(std::size_t size) {
    size_ = 0;
    used_ = 0;
    return size != 0 && size <= kKeys;
  }

  // Keeps a key, with its `place` in insertion order, its `rank` in sorted order and its
  // spelling. Called in sorted order: the last key of the `size` makes the shape whole. False
  // when the spelling does not fit, and then nothing is kept, whatever comes after.
  bool keep(std::size_t place, std::size_t rank, PyObject* key, std::string_view spelling,
            std::size_t size) {
    if (kText - used_ < spelling.size() || spelling.empty()) {
      used_ = kText;
      return false;
    }
    spelling.copy(text_.data() + used_, spelling.size());
    keys_[place] = key;
    ranks_[place] = static_cast<std::uint8_t>(rank);
    spots_[rank] = {static_cast<std::uint16_t>(used_), static_cast<std::uint16_t>(spelling.size())};
    used_ += spelling.size();
    if (rank + 1 == size) size_ = size;
    return true;
  }

 private:
  struct Spot {
    std::uint16_t start;  // Of the spelling in `text_`.
    std::uint16_t size;
  };

  std::size_t size_ = 0;  // 0 while nothing is kept.
  std::size_t used_ = 0;
  // Left unset until kept: a writer has a few shapes for each value it writes.
  std::array<PyObject*, kKeys> keys_;      // In insertion order.
  std::array<std::uint8_t, kKeys> ranks_;  // In insertion order.
  std::array<Spot, kKeys> spots_;          // In sorted order.
  std::array<char, kText + kPadding> text_;
};

}  // namespace velkardune
