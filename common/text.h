// Text and bytes. Python text may hold NUL and lone surrogates, and its length counts code points.
#pragma once

#include <string_view>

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

// One piece of a `concat`: C++ text as it stands, or the text form of an object.
class Piece {
 public:
  Piece(std::string_view text);
  Piece(const char* text) : Piece(std::string_view(text)) {}
  Piece(const std::string& text) : Piece(std::string_view(text)) {}
  Piece(Key text) : Piece(text.view()) {}
  Piece(Handle value) : text_(text_form(value)) {}
  Piece(std::integral auto number) : Piece(to_object(number)) {}

 private:
  friend Object concat(std::initializer_list<Piece> pieces);

  std::string_view ascii_;  // The piece, unless `text_` is.
  Object text_;
};

// The pieces as one text, made in a single allocation.
Object concat(std::initializer_list<Piece> pieces);

// `text[:count]`, for a count that is not negative.
inline Object text_prefix(Handle text, Py_ssize_t count) {
  return checked(PyUnicode_Substring(text.ptr(), 0, count));
}

// `separator.join(texts)`.
inline Object join(Handle separator, Handle texts) {
  return checked(PyUnicode_Join(separator.ptr(), texts.ptr()));
}

// `text.lower()`, `text.upper()` and `text.strip()`, with the full Unicode rules.
Object lower(Handle text);
Object upper(Handle text);
Object strip(Handle text);

}  // namespace velkardune
