#include "common/json_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/byte_blocks.h"

namespace velkardune {
namespace {

// How one byte is written: its text, and how many of the bytes of that text count.
struct Spelling {
  std::array<char, 7> text;
  unsigned char size;
};

constexpr Spelling unicode_escape(char32_t unit) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  return {{'\\', 'u', kDigits[unit >> 12], kDigits[(unit >> 8) & 0xF], kDigits[(unit >> 4) & 0xF],
           kDigits[unit & 0xF]},
          6};
}

constexpr std::array<Spelling, 256> kSpellings = [] {
  std::array<Spelling, 256> spellings{};
  for (char32_t byte = 0; byte < spellings.size(); ++byte) {
    spellings[byte] = byte < 0x20 ? unicode_escape(byte) : Spelling{{static_cast<char>(byte)}, 1};
  }
  for (const std::string_view pair : {"\"\"", "\\\\", "\bb", "\ff", "\nn", "\rr", "\tt"}) {
    spellings[static_cast<unsigned char>(pair[0])] = {{'\\', pair[1]}, 2};
  }
  return spellings;
}();

// The bytes of a block that a JSON string spells out: controls, which take a table's spelling,
// and the quotation mark and the backslash, which take a backslash before them.
unsigned controls(byte_blocks::Block block) {
  return byte_blocks::marks(block < 0x20);
}
unsigned quotes(byte_blocks::Block block) {
  return byte_blocks::marks((block == '"') | (block == '\\'));
}

// Writes the spelling of a byte that needs one: a backslash and one letter, or a \u escape. May
// store up to six bytes.
char* spell(char* out, char byte) {
  const Spelling& spelling = kSpellings[static_cast<unsigned char>(byte)];
  std::memcpy(out, spelling.text.data(), 6);
  return out + spelling.size;
}

// Writes any byte, spelled out or as itself. A plain byte moves `out` on by one, a branch that is
// nearly always foreseen, rather than by a size read from the table: that read would stand in the
// way of the next byte's store.
char* write_byte(char* out, char byte) {
  if (kSpellings[static_cast<unsigned char>(byte)].size == 1) {
    *out = byte;
    return out + 1;
  }
  return spell(out, byte);
}

// A block with no control in it, written with a backslash before each special byte. Where one
// goes follows from its offset and the count of those before it, so no store waits on the
// spelling before it.
char* write_quoted(char* out, const char* bytes, unsigned quote_marks) {
  using namespace byte_blocks;
  std::ptrdiff_t before = 0;
  for (; quote_marks != 0; quote_marks &= quote_marks - 1, ++before) {
    const int quote = std::countr_zero(quote_marks);
    char* const backslash = out + quote + before;
    *backslash = '\\';
    store(backslash + 1, load(bytes + quote));
  }
  return out + kSize + before;
}

// Any block, each special byte spelled from the table.
char* write_spelled(char* out, const char* bytes, unsigned specials) {
  using namespace byte_blocks;
  std::ptrdiff_t placed = 0;  // The bytes of the block that are in their final place.
  for (; specials != 0; specials &= specials - 1) {
    const int special = std::countr_zero(specials);
    out = spell(out + (special - placed), bytes[special]);
    store(out, load(bytes + special + 1));
    placed = special + 1;
  }
  return out + (kSize - placed);
}

// Writes a block of `bytes`, each special byte spelled out, and may store up to a block beyond.
// The whole block is stored first; each spelling then goes in place and the rest of the block is
// stored again behind it. So a block costs one store for each special byte in it, wherever they
// stand: a text with a quote every few bytes never falls back to a walk byte by byte. `bytes`
// must be readable for two blocks, so that the rest loads from the text itself.
char* write_block(char* out, const char* bytes) {
  using namespace byte_blocks;
  const Block block = load(bytes);
  store(out, block);
  const unsigned control_marks = controls(block);
  const unsigned quote_marks = quotes(block);
  if ((control_marks | quote_marks) == 0) return out + kSize;
  if (control_marks == 0) return write_quoted(out, bytes, quote_marks);
  return write_spelled(out, bytes, control_marks | quote_marks);
}

// Writes bytes one at a time: the tail of a text, or all of one too short for blocks.
char* write_bytes(char* out, std::string_view bytes) {
  for (const char byte : bytes) out = write_byte(out, byte);
  return out;
}

bool has_special(byte_blocks::Block block) {
  return (controls(block) | quotes(block)) != 0;
}

// Copies a text of one to two words as a word from each end, which may overlap.
template <class Word>
char* copy_ends(char* out, std::string_view bytes) {
  const std::size_t size = bytes.size();
  std::memcpy(out, bytes.data(), sizeof(Word));
  std::memcpy(out + size - sizeof(Word), bytes.data() + size - sizeof(Word), sizeof(Word));
  return out + size;
}

// A text too short for blocks. Most have no special byte: one of four bytes or more is then
// tested and copied whole, as two pieces from its ends that may overlap, and nothing is read
// outside it. None is copied aside to be padded into a block, which would cost more.
char* write_short(char* out, std::string_view bytes) {
  using namespace byte_blocks;
  const auto size = std::ssize(bytes);
  const char* const end = bytes.data() + size;
  if (size >= kSize) {
    const Block first = load(bytes.data());
    const Block last = load(end - kSize);
    if (has_special(first) || has_special(last)) return write_bytes(out, bytes);
    store(out, first);
    store(out + size - kSize, last);
    return out + size;
  }
  if (size >= 8) {
    if (has_special(load_ends<std::uint64_t>(bytes.data(), end - 8))) {
      return write_bytes(out, bytes);
    }
    return copy_ends<std::uint64_t>(out, bytes);
  }
  if (size >= 4 && !has_special(load_ends<std::uint32_t>(bytes.data(), end - 4))) {
    return copy_ends<std::uint32_t>(out, bytes);
  }
  return write_bytes(out, bytes);
}

// Writes `bytes` escaped at `out`, which has room for six times as many and a block more. Blocks
// while a block after them is left to read, then byte by byte: a long text's tail seldom lacks a
// special byte, so testing it whole first would only add to its cost.
char* write_escaped(char* out, std::string_view bytes) {
  using namespace byte_blocks;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  for (; end - at >= 2 * kSize; at += kSize) out = write_block(out, at);
  return write_bytes(out, {at, end});
}

// A short text, where a call would cost as much as the writing.
char* write_escaped_inline(char* out, std::string_view bytes) {
  return bytes.size() < 2 * byte_blocks::kSize ? write_short(out, bytes)
                                               : write_escaped(out, bytes);
}

// The most that `write_escaped` writes for `size` bytes: a \u escape for each.
constexpr std::size_t escaped_room(std::size_t size) {
  return 6 * size;
}

void append_escaped(ByteBuffer& out, std::string_view bytes) {
  out.written_to(write_escaped(out.room(escaped_room(bytes.size())), bytes));
}

// Takes the first character off a non-empty text.
char32_t take_character(std::string_view& utf8) {
  const auto lead = static_cast<unsigned char>(utf8.front());
  const int ones = std::countl_one(lead);
  const std::string_view sequence = utf8.substr(0, static_cast<std::size_t>(std::max(ones, 1)));
  char32_t character = lead & (0x7FU >> ones);
  for (const char byte : sequence.substr(1)) {
    character = (character << 6) | (static_cast<unsigned char>(byte) & 0x3FU);
  }
  utf8.remove_prefix(sequence.size());
  return character;
}

void append_unicode_escape(ByteBuffer& out, char32_t character) {
  if (character > 0xFFFF) {
    append_unicode_escape(out, 0xD800 + ((character - 0x10000) >> 10));
    character = 0xDC00 + (character & 0x3FF);
  }
  const Spelling spelling = unicode_escape(character);
  out.append(std::string_view(spelling.text.data(), spelling.size));
}

}  // namespace

void ByteBuffer::reserve(std::size_t capacity) {
  char* const grown = static_cast<char*>(std::realloc(owned_ ? data_ : nullptr, capacity));
  if (grown == nullptr) throw std::bad_alloc();
  if (!owned_ && size_ > 0) std::memcpy(grown, data_, size_);
  data_ = grown;
  capacity_ = capacity;
  owned_ = true;
}

void ByteBuffer::append(std::string_view bytes) {
  char* const out = room(bytes.size());
  std::memcpy(out, bytes.data(), bytes.size());
  written_to(out + bytes.size());
}

void append_json_string(ByteBuffer& out, std::string_view utf8) {
  char* at = out.room(escaped_room(utf8.size()) + 2);
  *at++ = '"';
  at = write_escaped_inline(at, utf8);
  *at++ = '"';
  out.written_to(at);
}

void append_json_key(ByteBuffer& out, std::string_view utf8, bool first) {
  char* at = out.room(escaped_room(utf8.size()) + 4);
  if (!first) *at++ = ',';
  *at++ = '"';
  at = write_escaped_inline(at, utf8);
  *at++ = '"';
  *at++ = ':';
  out.written_to(at);
}

void append_ascii_json_string(ByteBuffer& out, std::string_view utf8) {
  const auto is_beyond_tilde = [](char byte) { return static_cast<unsigned char>(byte) > '~'; };
  out.append('"');
  while (!utf8.empty()) {
    const std::string_view plain(utf8.begin(), std::ranges::find_if(utf8, is_beyond_tilde));
    append_escaped(out, plain);
    utf8.remove_prefix(plain.size());
    if (!utf8.empty()) append_unicode_escape(out, take_character(utf8));
  }
  out.append('"');
}

void append_float_repr(ByteBuffer& out, double number) {
  const double size = std::abs(number);
  const bool fixed = size == 0 || (size >= 1e-4 && size < 1e16);
  // The longest text is "-2.2250738585072014e-308", and ".0" after a whole number.
  constexpr std::size_t kLongest = 32;
  char* const start = out.room(kLongest);
  char* end = std::to_chars(start, start + kLongest, number,
                            fixed ? std::chars_format::fixed : std::chars_format::scientific)
                  .ptr;
  if (fixed && std::find(start, end, '.') == end) end = std::copy_n(".0", 2, end);
  out.written_to(end);
}

}  // namespace velkardune
