#include "common/text_order.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velkardune {
namespace {

struct Ranked {
  std::uint64_t leading;  // Orders as the text's first characters, where all are of one byte.
  PyObject* text;
  std::uint32_t place;
};

// The first eight characters of a text of one-byte characters, big-end first and padded with
// zeros: two such numbers that differ order as the texts do, and equal ones tell nothing.
std::uint64_t leading_characters(PyObject* text) {
  unsigned char leading[8]{};
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  std::memcpy(leading, PyUnicode_DATA(text), std::min<std::size_t>(length, sizeof leading));
  std::uint64_t number = 0;
  std::memcpy(&number, leading, sizeof number);
  return std::endian::native == std::endian::big ? number : __builtin_bswap64(number);
}

bool all_of_one_byte(std::span<PyObject* const> texts) {
  return std::ranges::all_of(
      texts, [](PyObject* text) { return PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND; });
}

}  // namespace

std::vector<std::uint32_t> code_point_order(std::span<PyObject* const> texts) {
  const bool narrow = all_of_one_byte(texts);
  std::vector<Ranked> ranked;
  ranked.reserve(texts.size());
  for (std::size_t place = 0; place < texts.size(); ++place) {
    PyObject* const text = texts[place];
    ranked.push_back(
        {narrow ? leading_characters(text) : 0, text, static_cast<std::uint32_t>(place)});
  }
  std::ranges::sort(ranked, [](const Ranked& left, const Ranked& right) {
    if (left.leading != right.leading) return left.leading < right.leading;
    const int order = PyUnicode_Compare(left.text, right.text);  // Cannot fail for exact texts.
    return order != 0 ? order < 0 : left.place < right.place;
  });
  std::vector<std::uint32_t> order;
  order.reserve(ranked.size());
  for (const Ranked& each : ranked) order.push_back(each.place);
  return order;
}

}  // namespace velkardune
