#include "common/text.h"

#include <algorithm>
#include <array>
#include <ranges>
#include <span>
#include <vector>

#include "common/call.h"

namespace velkardune {
namespace {

constexpr Py_UCS4 kMaxAscii = 0x7F;

std::optional<std::string_view> plain_ascii(Handle value) {
  return is_exactly(value, PyUnicode_Type) ? ascii_view(value) : std::nullopt;
}

// What `str.isspace` holds true for in ASCII: the separators 0x1c to 0x1f count too.
bool is_ascii_space(char letter) {
  return letter == ' ' || (letter >= '\t' && letter <= '\r') ||
         (letter >= '\x1c' && letter <= '\x1f');
}

// Most texts are ASCII, and most of those are in the wanted case already.
Object change_case(Handle text, Key method, char first_to_change, char last_to_change) {
  const auto ascii = plain_ascii(text);
  if (!ascii) return callee(text, method)();
  const auto changed = [&](char letter) {
    constexpr char kCaseBit = 'a' ^ 'A';
    return letter >= first_to_change && letter <= last_to_change
               ? static_cast<char>(letter ^ kCaseBit)
               : letter;
  };
  if (std::ranges::equal(*ascii, *ascii, {}, changed)) return borrow(text);
  Object result = checked(PyUnicode_New(std::ssize(*ascii), kMaxAscii));
  std::ranges::transform(*ascii, static_cast<char*>(PyUnicode_DATA(result.ptr())), changed);
  return result;
}

bool is_ascii(std::string_view text) {
  unsigned char all_bits = 0;
  for (const char byte : text) all_bits |= static_cast<unsigned char>(byte);
  return all_bits <= kMaxAscii;
}

void write_ascii(Handle target, Py_ssize_t position, std::string_view ascii) {
  const int kind = PyUnicode_KIND(target.ptr());
  void* data = PyUnicode_DATA(target.ptr());
  if (kind == PyUnicode_1BYTE_KIND) {
    std::ranges::copy(ascii, static_cast<char*>(data) + position);
    return;
  }
  for (const char character : ascii) PyUnicode_WRITE(kind, data, position++, character);
}

}  // namespace

std::string_view utf8(Handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) raise_pending();
  return {data, static_cast<std::size_t>(size)};
}

std::string_view TextView::encode() {
  owner_ = checked(PyUnicode_AsEncodedString(owner_.ptr(), "utf-8", "surrogatepass"));
  return bytes_view(owner_);
}

namespace {

// The text object of each piece that is an object or text beyond ASCII, null for the others,
// held until `concat` returns. Lists of pieces are short: a long one takes the heap.
class PieceTexts {
 public:
  explicit PieceTexts(std::size_t count) : heap_(count > kOnStack ? count : 0) {}
  PieceTexts(const PieceTexts&) = delete;
  PieceTexts& operator=(const PieceTexts&) = delete;
  ~PieceTexts() {
    for (PyObject* text : std::span(slots(), filled_)) Py_XDECREF(text);
  }

  Handle add(Object text) {
    slots()[filled_] = text.release().ptr();
    return slots()[filled_++];
  }
  void add_none() { slots()[filled_++] = nullptr; }
  Handle operator[](std::size_t index) { return slots()[index]; }

 private:
  static constexpr std::size_t kOnStack = 12;

  PyObject** slots() { return heap_.empty() ? on_stack_.data() : heap_.data(); }

  std::array<PyObject*, kOnStack> on_stack_;
  std::vector<PyObject*> heap_;
  std::size_t filled_ = 0;
};

}  // namespace

Text concat(std::initializer_list<Piece> pieces) {
  PieceTexts texts(pieces.size());
  Py_ssize_t length = 0;
  Py_UCS4 widest = kMaxAscii;
  for (const Piece& piece : pieces) {
    if (piece.value_ == nullptr && is_ascii(piece.view())) {
      texts.add_none();
      length += std::ssize(piece.view());
      continue;
    }
    const Handle text =
        texts.add(piece.value_ != nullptr ? borrow(piece.value_) : to_object(piece.view()));
    length += checked(PyUnicode_GetLength(text.ptr()));
    widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(text.ptr()));
  }

  Object result = checked(PyUnicode_New(length, widest));
  Py_ssize_t position = 0;
  std::size_t index = 0;
  for (const Piece& piece : pieces) {
    const Handle text = texts[index++];
    if (const auto ascii = text ? ascii_view(text) : piece.view()) {
      write_ascii(result, position, *ascii);
      position += std::ssize(*ascii);
    } else {
      position +=
          checked(PyUnicode_CopyCharacters(result.ptr(), position, text.ptr(), 0, PY_SSIZE_T_MAX));
    }
  }
  return Text::known(std::move(result));
}

Object lower(Handle text) {
  return change_case(text, "lower"_k, 'A', 'Z');
}

Object upper(Handle text) {
  return change_case(text, "upper"_k, 'a', 'z');
}

Object strip(Handle text) {
  const auto ascii = plain_ascii(text);
  if (!ascii) return callee(text, "strip"_k)();
  const auto kept = std::ranges::find_if_not(*ascii, is_ascii_space);
  const auto end = std::ranges::find_if_not(std::views::reverse(*ascii), is_ascii_space).base();
  if (kept >= end) return ""_k;
  return checked(PyUnicode_Substring(text.ptr(), kept - ascii->begin(), end - ascii->begin()));
}

}  // namespace velkardune
