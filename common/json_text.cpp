#include "common/json_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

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

// Writes the spelling of a byte that needs one: a backslash and one letter, or a \u escape. May
// store up to six bytes.
char* spell(char* out, char byte) {
  const Spelling& spelling = kSpellings[static_cast<unsigned char>(byte)];
  std::memcpy(out, spelling.text.data(), 6);
  return out + spelling.size;
}

// Writes any byte of ASCII, spelled out or as itself. A plain byte moves `out` on by one, a
// branch that is nearly always foreseen, rather than by a size read from the table: that read
// would stand in the way of the next byte's store.
char* write_byte(char* out, char byte) {
  if (kSpellings[static_cast<unsigned char>(byte)].size == 1) {
    *out = byte;
    return out + 1;
  }
  return spell(out, byte);
}

// Two hexadecimal digits for each byte, for \u escapes.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t byte = 0; byte < pairs.size(); ++byte) {
    pairs[byte] = {kDigits[byte >> 4], kDigits[byte & 0xF]};
  }
  return pairs;
}();

// The units of a text and the form they are written in. A unit of `char` is a byte of UTF-8,
// written as it is; the others are code points, as the interpreter keeps a text's characters.
template <class Unit, JsonStyle style>
struct Form {
  using Lane = std::make_unsigned_t<Unit>;
  static constexpr bool kUtf8 = std::is_same_v<Unit, char>;
  static constexpr bool kAscii = style == JsonStyle::kAscii;
  // Only a text of two or four bytes a character can hold a lone surrogate.
  static constexpr bool kCanFail = !kAscii && sizeof(Unit) > 1;
  // The most that one unit is written as: a \u escape, or two for a character beyond U+FFFF.
  static constexpr std::size_t kMost = kAscii && sizeof(Unit) == 4 ? 12 : 6;
};

constexpr std::ptrdiff_t kBlock = byte_blocks::kSize;

// The units of a block that are not written as themselves: controls, the quotation mark and the
// backslash, and in the ASCII form everything beyond '~', in the strict form every code point
// beyond ASCII, which takes more than a byte of UTF-8.
template <class F>
unsigned special_marks(byte_blocks::Block units) {
  auto special = (units < 0x20) | (units == '"') | (units == '\\');
  if constexpr (F::kAscii) {
    special |= units > '~';
  } else if constexpr (!F::kUtf8) {
    special |= units > 0x7F;
  }
  return byte_blocks::marks(special);
}

unsigned quote_marks(byte_blocks::Block units) {
  return byte_blocks::marks((units == '"') | (units == '\\'));
}

// Writes a \u escape of a UTF-16 unit. May store eight bytes.
char* write_escape(char* out, char32_t unit) {
  const std::array<char, 2> high = kHexPairs[(unit >> 8) & 0xFF];
  const std::array<char, 2> low = kHexPairs[unit & 0xFF];
  const std::array<char, 8> text = {'\\', 'u', high[0], high[1], low[0], low[1]};
  std::memcpy(out, text.data(), text.size());
  return out + 6;
}

// Writes a code point beyond ASCII as UTF-8, or gives null for a lone surrogate. May store four
// bytes.
char* write_utf8(char* out, char32_t code) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (code < 0x800) {
    out[0] = byte(0xC0 | (code >> 6));
    out[1] = byte(0x80 | (code & 0x3F));
    return out + 2;
  }
  if (code < 0x10000) {
    if ((code & 0xF800) == 0xD800) return nullptr;
    const std::array<char, 4> text = {byte(0xE0 | (code >> 12)), byte(0x80 | ((code >> 6) & 0x3F)),
                                      byte(0x80 | (code & 0x3F))};
    std::memcpy(out, text.data(), text.size());
    return out + 3;
  }
  const std::array<char, 4> text = {byte(0xF0 | (code >> 18)), byte(0x80 | ((code >> 12) & 0x3F)),
                                    byte(0x80 | ((code >> 6) & 0x3F)), byte(0x80 | (code & 0x3F))};
  std::memcpy(out, text.data(), text.size());
  return out + 4;
}

// Writes any unit: as itself, spelled, escaped or as UTF-8; null for a lone surrogate. May store
// up to eight bytes.
template <class F>
char* write_unit(char* out, typename F::Lane unit) {
  if (unit < 0x80 && !(F::kAscii && unit == 0x7F)) return write_byte(out, static_cast<char>(unit));
  if constexpr (F::kAscii) {
    char32_t code = unit;
    if (code > 0xFFFF) {
      out = write_escape(out, 0xD800 + ((code - 0x10000) >> 10));
      code = 0xDC00 + (code & 0x3FF);
    }
    return write_escape(out, code);
  } else if constexpr (F::kUtf8) {
    *out = static_cast<char>(unit);
    return out + 1;
  } else {
    return write_utf8(out, unit);
  }
}

// Writes a unit that a test marked as special: what is spelled in ASCII needs no test of its own.
template <class F>
char* write_special(char* out, typename F::Lane unit) {
  if (unit < 0x7F) return spell(out, static_cast<char>(unit));
  return write_unit<F>(out, unit);
}

// Writes units one at a time: the tail of a text, a short one, or a block dense with specials.
template <class F>
char* write_units(char* out, const typename F::Lane* at, const typename F::Lane* end) {
  for (; at != end; ++at) {
    out = write_unit<F>(out, *at);
    if (F::kCanFail && out == nullptr) return nullptr;
  }
  return out;
}

// A block whose specials are all quotation marks and backslashes, written with a backslash before
// each. Where one goes follows from its offset and the count of those before it, so no store
// waits on the spelling before it.
template <class F>
char* write_quoted(char* out, const typename F::Lane* at, unsigned quotes) {
  std::ptrdiff_t before = 0;
  for (; quotes != 0; quotes &= quotes - 1, ++before) {
    const int quote = std::countr_zero(quotes);
    char* const backslash = out + quote + before;
    *backslash = '\\';
    byte_blocks::store(backslash + 1, byte_blocks::narrow(at + quote));
  }
  return out + kBlock + before;
}

// Any block, each special unit spelled in turn, with the rest of the block stored again behind it.
template <class F>
char* write_spelled(char* out, const typename F::Lane* at, unsigned specials) {
  std::ptrdiff_t placed = 0;  // The units of the block that are in their final place.
  for (; specials != 0; specials &= specials - 1) {
    const int special = std::countr_zero(specials);
    out = write_special<F>(out + (special - placed), at[special]);
    if (F::kCanFail && out == nullptr) return nullptr;
    byte_blocks::store(out, byte_blocks::narrow(at + special + 1));
    placed = special + 1;
  }
  return out + (kBlock - placed);
}

// Writes a block of units, and may store up to a block beyond what it writes. The whole block is
// stored first, narrowed to bytes; each spelling then goes in place and the rest of the block is
// stored again behind it. So a block costs one store for each special unit in it, wherever they
// stand: a text with a quote every few characters never falls back to a walk unit by unit. `at`
// must be readable for two blocks, so that the rest loads from the text itself.
template <class F>
[[gnu::always_inline]] inline char* write_block(char* out, const typename F::Lane* at) {
  const byte_blocks::Block units = byte_blocks::narrow(at);
  byte_blocks::store(out, units);
  const unsigned specials = special_marks<F>(units);
  if (specials == 0) return out + kBlock;
  const unsigned quotes = quote_marks(units);
  if (specials == quotes) return write_quoted<F>(out, at, quotes);
  return write_spelled<F>(out, at, specials);
}

// For units of a byte, whose block is a block of bytes.
template <class F>
bool has_special(byte_blocks::Block block) {
  return special_marks<F>(block) != 0;
}

// Copies a text of one to two words as a word from each end, which may overlap.
template <class Word>
char* copy_ends(char* out, const char* bytes, std::ptrdiff_t size) {
  std::memcpy(out, bytes, sizeof(Word));
  std::memcpy(out + size - sizeof(Word), bytes + size - sizeof(Word), sizeof(Word));
  return out + size;
}

// A text of single bytes too short for blocks. Most have no special byte: one of four bytes or
// more is then tested and copied whole, as two pieces from its ends that may overlap, and nothing
// is read outside it. None is copied aside to be padded into a block, which would cost more.
template <class F>
[[gnu::always_inline]] inline char* write_short(char* out, const typename F::Lane* at,
                                                const typename F::Lane* end) {
  using namespace byte_blocks;
  if constexpr (sizeof(typename F::Lane) > 1) {
    return write_units<F>(out, at, end);
  } else {
    const char* const bytes = reinterpret_cast<const char*>(at);
    const std::ptrdiff_t size = end - at;
    if (size >= kSize) {
      const Block first = load(bytes);
      const Block last = load(bytes + size - kSize);
      if (has_special<F>(first) || has_special<F>(last)) return write_units<F>(out, at, end);
      store(out, first);
      store(out + size - kSize, last);
      return out + size;
    }
    if (size >= 8) {
      if (has_special<F>(load_ends<std::uint64_t>(bytes, bytes + size - 8))) {
        return write_units<F>(out, at, end);
      }
      return copy_ends<std::uint64_t>(out, bytes, size);
    }
    if (size >= 4 && !has_special<F>(load_ends<std::uint32_t>(bytes, bytes + size - 4))) {
      return copy_ends<std::uint32_t>(out, bytes, size);
    }
    return write_units<F>(out, at, end);
  }
}

// Blocks while a block after them is left to read, then unit by unit: a long text's tail seldom
// lacks a special, so testing it whole first would only add to its cost. Asks for room as it
// goes, for what each block may need once its specials are known, so that what it holds grows
// with what it writes and a text written in its caller's storage stays there while it fits.
template <class F>
char* write_long(ByteBuffer& buffer, char* out, const typename F::Lane* at,
                 const typename F::Lane* end) {
  constexpr auto kBlockRoom = static_cast<std::ptrdiff_t>(F::kMost) * kBlock;
  const char* limit = buffer.room_end();  // Kept here: a store through `out` may change `buffer`.
  const auto room_for = [&](std::ptrdiff_t size) {
    if (limit - out >= size) return;
    out = buffer.room_at(out, static_cast<std::size_t>(size));
    limit = buffer.room_end();
  };
  while (end - at >= 2 * kBlock) {
    // The blocks that the room holds, whatever they spell.
    std::ptrdiff_t blocks = std::min((limit - out) / kBlockRoom, (end - at) / kBlock - 1);
    for (; blocks > 0; --blocks, at += kBlock) {
      out = write_block<F>(out, at);
      if (F::kCanFail && out == nullptr) return nullptr;
    }
    if (end - at < 2 * kBlock) break;
    // Room for less: one block, with room for what it spells.
    room_for(special_marks<F>(byte_blocks::narrow(at)) == 0 ? kBlock : kBlockRoom);
    out = write_block<F>(out, at);
    if (F::kCanFail && out == nullptr) return nullptr;
    at += kBlock;
  }
  // The tail and the closing quote, in the room that they may need at most, or else a unit at
  // a time.
  if (limit - out > static_cast<std::ptrdiff_t>(F::kMost) * (end - at)) {
    return write_units<F>(out, at, end);
  }
  for (; at != end; ++at) {
    room_for(static_cast<std::ptrdiff_t>(F::kMost) + 1);
    out = write_unit<F>(out, *at);
    if (F::kCanFail && out == nullptr) return nullptr;
  }
  room_for(1);
  return out;
}

// Whether a text is short: too short for blocks, it is written whole, in room for what it may
// need at most.
constexpr bool is_short(std::size_t size) {
  return size < 2 * kBlock;
}

// The room that a text of `size` units asks for before it is written, besides its quotes and
// what goes round them: for a short text what it may need at most, for a long one a byte for each
// unit and a block; a long text that spells more asks for more as it goes. A sparing writer, such
// as that of the envelopes of an upload body written in its caller's storage, asks for no more
// than a byte a unit and a block even for a short text, so that the body stays there while it fits.
template <class F, bool kSparing>
constexpr std::size_t first_room(std::size_t size) {
  return is_short(size) && !kSparing ? F::kMost * size : size + kBlock;
}

// Writes the text as a JSON string at `out`, which has its first room. The writing may move the
// buffer: the end comes back, or null for a lone surrogate in the strict form.
template <class F, bool kSparing>
[[gnu::always_inline]] inline char* write_string(ByteBuffer& buffer, char* out,
                                                 std::span<const typename F::Lane> text) {
  const auto* const end = text.data() + text.size();
  *out++ = '"';
  const bool whole =
      is_short(text.size()) &&
      (!kSparing || buffer.room_end() - out > static_cast<std::ptrdiff_t>(F::kMost * text.size()));
  out =
      whole ? write_short<F>(out, text.data(), end) : write_long<F>(buffer, out, text.data(), end);
  if (F::kCanFail && out == nullptr) return nullptr;
  *out++ = '"';
  return out;
}

// How many bytes a unit is written as in the ASCII form.
std::size_t ascii_size(char32_t unit) {
  if (unit < 0x7F) return kSpellings[unit].size;
  return unit > 0xFFFF ? 12 : 6;
}

// In the ASCII form, wide characters take six bytes or twelve each: a long text of them is
// counted first, so that it is written in room of its very size rather than grown, and copied,
// several times over. In the strict form they take two to four, and the count would cost more
// than the growth.
template <class F, bool kSparing>
std::size_t room_for_text(std::span<const typename F::Lane> text) {
  constexpr std::size_t kCounted = 4096;
  if (sizeof(typename F::Lane) == 1 || !F::kAscii || text.size() < kCounted) {
    return first_room<F, kSparing>(text.size());
  }
  std::size_t size = kBlock;
  for (const auto unit : text) size += ascii_size(unit);
  return size;
}

template <class F, bool kSparing = false>
bool append_string(ByteBuffer& buffer, std::span<const typename F::Lane> text) {
  char* const out =
      write_string<F, kSparing>(buffer, buffer.room(room_for_text<F, kSparing>(text) + 2), text);
  if (F::kCanFail && out == nullptr) return false;
  buffer.written_to(out);
  return true;
}

std::span<const unsigned char> units_of(std::string_view bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

template <JsonStyle style>
void append_key(ByteBuffer& buffer, std::string_view ascii, bool first) {
  using F = Form<unsigned char, style>;
  char* out = buffer.room(first_room<F, false>(ascii.size()) + 4);
  if (!first) *out++ = ',';
  out = write_string<F, false>(buffer, out, units_of(ascii));
  *out++ = ':';
  buffer.written_to(out);
}

}  // namespace

void ByteBuffer::reserve(std::size_t capacity) {
  if (storage_ != nullptr) {
    data_ = storage_->grow(capacity);
    capacity_ = capacity;
    return;
  }
  char* const grown = static_cast<char*>(std::realloc(owned_ ? data_ : nullptr, capacity));
  if (grown == nullptr) throw std::bad_alloc();
  if (!owned_ && size_ > 0) std::memcpy(grown, data_, size_);
  data_ = grown;
  capacity_ = capacity;
  owned_ = true;
}

char* ByteBuffer::grow(char* at, std::size_t size) {
  written_to(at);
  reserve(std::max(size_ + size + kSlack, capacity_ + capacity_ / 2));
  return data_ + size_;
}

void ByteBuffer::append(std::string_view bytes) {
  char* const out = room(bytes.size());
  std::memcpy(out, bytes.data(), bytes.size());
  written_to(out + bytes.size());
}

template <class Unit>
bool append_json_text(ByteBuffer& out, std::span<const Unit> text, JsonStyle style) {
  return style == JsonStyle::kAscii ? append_string<Form<Unit, JsonStyle::kAscii>>(out, text)
                                    : append_string<Form<Unit, JsonStyle::kStrictUtf8>>(out, text);
}

template bool append_json_text(ByteBuffer&, std::span<const std::uint8_t>, JsonStyle);
template bool append_json_text(ByteBuffer&, std::span<const std::uint16_t>, JsonStyle);
template bool append_json_text(ByteBuffer&, std::span<const std::uint32_t>, JsonStyle);

void append_json_string(ByteBuffer& out, std::string_view utf8) {
  append_string<Form<char, JsonStyle::kStrictUtf8>, true>(out, units_of(utf8));
}

void append_json_key(ByteBuffer& out, std::string_view ascii, bool first, JsonStyle style) {
  if (style == JsonStyle::kAscii) return append_key<JsonStyle::kAscii>(out, ascii, first);
  append_key<JsonStyle::kStrictUtf8>(out, ascii, first);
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
