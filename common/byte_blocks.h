// Byte tests sixteen bytes at a time. The compiler writes each test of a block with the vector
// instructions that every x86-64 has, or with plain words on a target without them. Nothing here
// counts bits with a population count, which the baseline x86-64 lacks and would make a call.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace velkardune::byte_blocks {

using Block = unsigned char __attribute__((vector_size(16)));
using Test = decltype(Block() < 0);  // 0 or -1 in each byte: the result of a test on a block.

inline constexpr std::ptrdiff_t kSize = sizeof(Block);

inline Block load(const char* bytes) {
  Block block;
  std::memcpy(&block, bytes, sizeof(block));
  return block;
}

inline void store(char* out, Block block) {
  std::memcpy(out, &block, sizeof(block));
}

// The bytes of a block that passed a test, as two words in memory order, 0xFF for each.
class Marks {
 public:
  explicit Marks(Test test) { std::memcpy(words_, &test, sizeof(words_)); }

  bool any() const { return (words_[0] | words_[1]) != 0; }

  // How many bytes come before the first marked one, when there is one.
  std::ptrdiff_t first() const {
    return words_[0] != 0 ? bytes_before(words_[0]) : 8 + bytes_before(words_[1]);
  }

  // Sums the bytes of both words, each 0 or 1, into the top byte.
  int count() const {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    return static_cast<int>((((words_[0] & kOnes) + (words_[1] & kOnes)) * kOnes) >> 56);
  }

 private:
  static std::ptrdiff_t bytes_before(std::uint64_t word) {
    const bool little = std::endian::native == std::endian::little;
    return (little ? std::countr_zero(word) : std::countl_zero(word)) / 8;
  }

  std::uint64_t words_[2];
};

}  // namespace velkardune::byte_blocks
