#include "common/json_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/byte_blocks.h"

namespace velkardune {
namespace {

// How one byte is written. Eight bytes in all, so that it can be copied whole without a branch.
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

// The bytes that a JSON string spells out: controls, the quotation mark and the backslash.
byte_blocks::Marks specials(byte_blocks::Block block) {
  return byte_blocks::Marks((block < 0x20) | (block == '"') | (block == '\\'));
}

std::size_t spelled_size(char byte) {
  return kSpellings[static_cast<unsigned char>(byte)].size;
}

std::size_t escaped_size(std::string_view bytes) {
  using namespace byte_blocks;
  std::size_t size = bytes.size();
  std::size_t at = 0;
  for (; bytes.size() - at >= kSize; at += kSize) {
    const Block block = load(bytes.data() + at);
    if (Marks(block < 0x20).any()) {
      for (const char byte : bytes.substr(at, kSize)) size += spelled_size(byte) - 1;
    } else {
      size += static_cast<std::size_t>(specials(block).count());  // Each written as two bytes.
    }
  }
  for (const char byte : bytes.substr(at)) size += spelled_size(byte) - 1;
  return size;
}

// Writes the spelling of a byte that needs one: a backslash and one letter, or a \u escape.
char* spell(char* out, char byte) {
  const Spelling& spelling = kSpellings[static_cast<unsigned char>(byte)];
  std::memcpy(out, spelling.text.data(), 2);
  if (spelling.size > 2) std::memcpy(out + 2, spelling.text.data() + 2, 4);
  return out + spelling.size;
}

// Copies plain bytes a block at a time, and spells out only the special ones.
char* write_escaped(char* out, std::string_view bytes) {
  using namespace byte_blocks;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (end - at >= kSize) {
    const Block block = load(at);
    // The whole block goes out even when it holds a special byte, whose spelling and what follows
    // then overwrite the rest. What is left to write is at least as long as what is left to read,
    // so the store stays inside the string.
    store(out, block);
    const Marks marks = specials(block);
    if (!marks.any()) {
      at += kSize;
      out += kSize;
    } else {
      const std::ptrdiff_t plain = marks.first();
      out = spell(out + plain, at[plain]);
      at += plain + 1;
    }
  }
  for (; at != end; ++at) {
    if (spelled_size(*at) == 1) {
      *out++ = *at;
    } else {
      out = spell(out, *at);
    }
  }
  return out;
}

void append_escaped(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + escaped_size(bytes));
  write_escaped(out.data() + start, bytes);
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

void append_unicode_escape(std::string& out, char32_t character) {
  if (character > 0xFFFF) {
    append_unicode_escape(out, 0xD800 + ((character - 0x10000) >> 10));
    character = 0xDC00 + (character & 0x3FF);
  }
  const Spelling spelling = unicode_escape(character);
  out.append(spelling.text.data(), spelling.size);
}

}  // namespace

std::size_t json_string_size(std::string_view utf8) {
  return escaped_size(utf8) + 2;
}

char* write_json_string(char* out, std::string_view utf8) {
  *out++ = '"';
  out = write_escaped(out, utf8);
  *out++ = '"';
  return out;
}

void append_json_string(std::string& out, std::string_view utf8) {
  const std::size_t start = out.size();
  out.resize(start + json_string_size(utf8));
  write_json_string(out.data() + start, utf8);
}

void append_ascii_json_string(std::string& out, std::string_view utf8) {
  const auto is_beyond_tilde = [](char byte) { return static_cast<unsigned char>(byte) > '~'; };
  out += '"';
  while (!utf8.empty()) {
    const std::string_view plain(utf8.begin(), std::ranges::find_if(utf8, is_beyond_tilde));
    append_escaped(out, plain);
    utf8.remove_prefix(plain.size());
    if (!utf8.empty()) append_unicode_escape(out, take_character(utf8));
  }
  out += '"';
}

void append_float_repr(std::string& out, double number) {
  const double size = std::abs(number);
  const bool fixed = size == 0 || (size >= 1e-4 && size < 1e16);
  std::array<char, 32> buffer;
  char* end = std::to_chars(buffer.begin(), buffer.end(), number,
                            fixed ? std::chars_format::fixed : std::chars_format::scientific)
                  .ptr;
  const std::string_view digits(buffer.data(), end);
  out += digits;
  if (fixed && digits.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace velkardune
