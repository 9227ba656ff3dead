// Byte tests sixteen bytes at a time. The compiler writes each test of a block with the vector
// instructions that every x86-64 has, or with plain words on a target without them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkardune::byte_blocks {

using Block = unsigned char __attribute__((vector_size(16)));
using Test = decltype(Block() < 0);  // 0 or -1 in each byte: the result of a test on a block.

inline constexpr std::ptrdiff_t kSize = sizeof(Block);

inline Block load(const char* bytes) {
  Block block;
  std::memcpy(&block, bytes, sizeof(block));
  return block;
}

// A word from each of two places, as one block padded with spaces: all of a text of one to two
// words, read from its start and from its end, with nothing read outside it. The block serves a
// test of whether any byte passes, so where in it each byte lands does not matter.
template <class Word>
Block load_ends(const char* start, const char* last_word) {
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
  constexpr std::uint64_t kSpaces = 0x2020202020202020;
  Word first;
  Word last;
  std::memcpy(&first, start, sizeof(first));
  std::memcpy(&last, last_word, sizeof(last));
  std::uint64_t words[2] = {first, last};
  if constexpr (sizeof(Word) == 4) {
    words[0] |= words[1] << 32;
    words[1] = kSpaces;
  }
  return std::bit_cast<Block>(words);
}

inline void store(char* out, Block block) {
  std::memcpy(out, &block, sizeof(block));
}

// The bytes of a block that passed a test, one bit each: bit k for the byte at offset k. Taking
// the set bits lowest first visits the marked bytes in order, with no test of the others.
inline unsigned marks(Test test) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(test)));
#else
  unsigned bits = 0;
  for (int index = 0; index < kSize; ++index) bits |= (test[index] & 1U) << index;
  return bits;
#endif
}

}  // namespace velkardune::byte_blocks
