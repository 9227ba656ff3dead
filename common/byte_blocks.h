// Byte tests sixteen bytes at a time. The compiler writes each test of a block with the vector
// instructions that every x86-64 has, or with plain words on a target without them.
#pragma once

#include <algorithm>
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

// Sixteen units of text of two or four bytes each, as a block of bytes in which a unit of ASCII is
// itself and any other unit is a byte that is not: 0xFF, or 0 for a unit from 0x8000 to 0xFFFF.
// Enough for a test of bytes to tell the units that are written as themselves.
inline Block narrow(const std::uint16_t* units) {
#if defined(__SSE2__)
  __m128i low;
  __m128i high;
  std::memcpy(&low, units, sizeof(low));
  std::memcpy(&high, units + 8, sizeof(high));
  return std::bit_cast<Block>(_mm_packus_epi16(low, high));
#else
  Block block;
  for (int index = 0; index < kSize; ++index) {
    block[index] = static_cast<unsigned char>(
        units[index] < 0x8000 ? std::min<std::uint16_t>(units[index], 0xFF) : 0);
  }
  return block;
#endif
}

inline Block narrow(const std::uint32_t* units) {
#if defined(__SSE2__)
  __m128i quarters[4];
  std::memcpy(quarters, units, sizeof(quarters));
  // Code points are below 2^31: signed saturation keeps each at 0x7FFF at most.
  return std::bit_cast<Block>(_mm_packus_epi16(_mm_packs_epi32(quarters[0], quarters[1]),
                                               _mm_packs_epi32(quarters[2], quarters[3])));
#else
  Block block;
  for (int index = 0; index < kSize; ++index) {
    block[index] = static_cast<unsigned char>(std::min<std::uint32_t>(units[index], 0xFF));
  }
  return block;
#endif
}

inline Block narrow(const std::uint8_t* units) {
  return load(reinterpret_cast<const char*>(units));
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
