// Text and bytes. Python text may hold NUL and lone surrogates, and its length counts code points.
#pragma once

#include <charconv>
#include <concepts>
#include <string_view>
#include <type_traits>

#include "common/convert.h"
#include "common/object.h"

namespace velkardune {

// The characters of a text when all of them are ASCII. The view lives as long as the text.
inline std::optional<std::string_view> ascii_view(Handle text) {
  checked(PyUnicode_READY(text.ptr()));
  if (!PyUnicode_IS_ASCII(text.ptr())) return std::nullopt;
  return std::string_view(static_cast<const char*>(PyUnicode_DATA(text.ptr())),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())));
}

// `text.encode("utf-8")`, which refuses lone surrogates. The view lives as long as the text.
std::string_view utf8(Handle text);

// Any text as UTF-8, for rules written in plain C++. Lone surrogates are encoded like other
// characters, and `Value` turns them back, so nothing is refused or lost on the way.
class TextView {
 public:
  explicit TextView(Handle text) : owner_(borrow(text)) {
    const auto ascii = ascii_view(text);
    view_ = ascii ? *ascii : encode();
  }

  std::string_view operator*() const { return view_; }
  const std::string_view* operator->() const { return &view_; }

 private:
  std::string_view encode();

  Object owner_;
  std::string_view view_;
};

// The content of a bytes object. The view lives as long as the object.
inline std::string_view bytes_view(Handle bytes) {
  return {PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

inline Object to_bytes(std::string_view content) {
  return checked(PyBytes_FromStringAndSize(content.data(), std::ssize(content)));
}

// A bytes object of `size` bytes, which `write(char*)` fills in place, all of them.
Object bytes_written(std::size_t size, const auto& write) {
  Object bytes = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  write(PyBytes_AS_STRING(bytes.ptr()));
  return bytes;
}

// One piece of a `concat`: C++ text as it stands, a number, or a text object.
//
// A piece converts nothing: an object must be made text where it stands (`text_form`, `repr_form`
// and the like), so that the conversions of one call run from left to right, as Python runs those
// of an f-string. A piece only refers to what it is given, so building the list of pieces cannot
// throw, and a piece has nothing to release when an argument beside it throws. The objects and
// texts referred to must live until `concat` returns, as the temporaries of one call do.
class Piece {
 public:
  Piece(std::string_view text) noexcept : text_(text) {}
  Piece(const char* text) noexcept : Piece(std::string_view(text)) {}
  Piece(const std::string& text) noexcept : Piece(std::string_view(text)) {}
  Piece(Key text) noexcept : Piece(text.view()) {}
  Piece(const Text& text) noexcept : value_(text.ptr()) {}
  Piece(std::same_as<bool> auto flag) noexcept : Piece(flag ? "True" : "False") {}
  Piece(std::integral auto number) noexcept
    requires(!std::same_as<decltype(number), bool>)
  {
    digits_length_ = static_cast<unsigned char>(
        std::to_chars(digits_, digits_ + sizeof digits_, number).ptr - digits_);
  }

 private:
  friend Text concat(std::initializer_list<Piece> pieces);

  // The piece's own characters, unless it is a text object.
  std::string_view view() const {
    return digits_length_ != 0 ? std::string_view(digits_, digits_length_) : text_;
  }

  std::string_view text_;
  PyObject* value_ = nullptr;  // Borrowed.
  char digits_[20];            // A number in decimal, as `str` writes it.
  unsigned char digits_length_ = 0;
};
static_assert(std::is_trivially_destructible_v<Piece>);

// The pieces as one text, made in a single allocation.
Text concat(std::initializer_list<Piece> pieces);

// `text[:count]`, for a count that is not negative.
inline Text text_prefix(Handle text, Py_ssize_t count) {
  return Text::known(checked(PyUnicode_Substring(text.ptr(), 0, count)));
}

// `separator.join(texts)`.
inline Text join(Handle separator, Handle texts) {
  return Text::known(checked(PyUnicode_Join(separator.ptr(), texts.ptr())));
}

// `text.lower()`, `text.upper()` and `text.strip()`, with the full Unicode rules.
Object lower(Handle text);
Object upper(Handle text);
Object strip(Handle text);

}  // namespace velkardune
