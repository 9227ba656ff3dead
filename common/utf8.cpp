#include "common/utf8.h"

#include "common/byte_blocks.h"

namespace velkardune {
namespace {

// What may follow a lead byte: how long its sequence is, and the range of the byte after it.
// Every later byte of a sequence lies in 80 to BF.
struct Lead {
  int length;  // 0 for a byte that cannot begin a sequence.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

constexpr Lead lead_of(unsigned char byte) {
  if (byte < 0xC2) return {0};  // A continuation byte, or the start of an overlong pair.
  if (byte < 0xE0) return {2};
  if (byte == 0xE0) return {3, 0xA0};        // Else overlong.
  if (byte == 0xED) return {3, 0x80, 0x9F};  // Else a surrogate.
  if (byte < 0xF0) return {3};
  if (byte == 0xF0) return {4, 0x90};  // Else overlong.
  if (byte < 0xF4) return {4};
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // Else above U+10FFFF.
  return {0};
}

constexpr bool is_within(char byte, unsigned char low, unsigned char high) {
  const auto value = static_cast<unsigned char>(byte);
  return low <= value && value <= high;
}

// The length of the sequence that begins `bytes`, beyond ASCII, or 0 when it is malformed.
std::ptrdiff_t sequence_length(const char* bytes, std::ptrdiff_t available) {
  const Lead lead = lead_of(static_cast<unsigned char>(*bytes));
  if (lead.length == 0 || lead.length > available) return 0;
  if (!is_within(bytes[1], lead.second_low, lead.second_high)) return 0;
  for (int index = 2; index < lead.length; ++index) {
    if (!is_within(bytes[index], 0x80, 0xBF)) return 0;
  }
  return lead.length;
}

// Whether `count` blocks from `bytes` are all ASCII, tested with one branch.
bool are_ascii(const char* bytes, int count) {
  using namespace byte_blocks;
  Block any = Block();
  for (int block = 0; block < count; ++block) any |= load(bytes + block * kSize);
  return marks(any >= 0x80) == 0;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  using namespace byte_blocks;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at != end) {
    // Most texts are ASCII: four blocks at a time cost a quarter of the branches.
    if (end - at >= 4 * kSize && are_ascii(at, 4)) {
      at += 4 * kSize;
    } else if (end - at >= kSize && are_ascii(at, 1)) {
      at += kSize;
    } else if (static_cast<unsigned char>(*at) < 0x80) {
      ++at;
    } else {
      const std::ptrdiff_t length = sequence_length(at, end - at);
      if (length == 0) return false;
      at += length;
    }
  }
  return true;
}

}  // namespace velkardune
