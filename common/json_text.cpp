#include "common/json_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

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

void append_escaped(std::string& out, std::string_view bytes) {
  const auto is_plain = [](unsigned char byte) { return kSpellings[byte].size == 1; };
  if (std::ranges::all_of(bytes, is_plain)) {
    out += bytes;
    return;
  }
  constexpr std::size_t kChunk = 512;
  std::array<char, kChunk * sizeof(Spelling)> buffer;
  for (std::size_t start = 0; start < bytes.size(); start += kChunk) {
    char* end = buffer.data();
    for (const char byte : bytes.substr(start, kChunk)) {
      const Spelling& spelling = kSpellings[static_cast<unsigned char>(byte)];
      std::memcpy(end, &spelling, sizeof(Spelling));
      end += spelling.size;
    }
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  }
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

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  append_escaped(out, utf8);
  out += '"';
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
