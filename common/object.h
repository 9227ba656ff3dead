// Interpreter objects as C++ values.
//
// Take a `Handle`, keep and return an `Object`. Of pybind11 only the handles are used: its
// conversions are not Python's, so every operation on an object is a function of `common/`.
// Everything in `common/` expects the GIL to be held unless it says otherwise.
#pragma once

#include <pybind11/pytypes.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkardune {

using Handle = pybind11::handle;  // Borrowed: someone else keeps the object alive.
using Object = pybind11::object;  // Owned. Never give one static storage: it would outlive Python.

// Throws the interpreter's pending exception as an `Error`.
[[noreturn]] void raise_pending();

inline Object borrow(Handle object) {
  return pybind11::reinterpret_borrow<Object>(object);
}

// Takes over a reference that may be null.
inline Object steal(PyObject* reference) {
  return pybind11::reinterpret_steal<Object>(reference);
}

// Takes over the new reference that a C API call returned, or throws its error.
inline Object checked(PyObject* reference) {
  if (reference == nullptr) raise_pending();
  return steal(reference);
}

// Passes on the status or size that a C API call returned, or throws its error.
template <std::signed_integral Status>
Status checked(Status status) {
  if (status < 0) raise_pending();
  return status;
}

inline Object none() {
  return borrow(Py_None);
}

inline Handle type_of(Handle object) {
  return reinterpret_cast<PyObject*>(Py_TYPE(object.ptr()));
}

// Fills a slot of a one-time definition (a type, an imported object) with `made`, unless another
// thread filled it first, and returns what the slot holds. Making such an object can run a
// collection or an import, and so let another thread make one too. The slot is filled only once the
// object is whole, and the object that comes second is dropped, so none is half built or leaked.
template <class Made>
Made* keep_first(Made*& slot, Made* made) {
  if (slot == nullptr) {
    slot = made;
  } else {
    Py_DECREF(made);
  }
  return slot;
}

// A text constant, written `"name"_k`. It is interned on first use and lives for ever, so using it
// costs one load; being a compile-time value, it can stand in `constexpr` tables. Interning runs no
// Python code and so lets no other thread in: with the GIL held, the slot is filled exactly once.
class Key {
 public:
  constexpr Key(std::string_view text, PyObject** interned) : text_(text), interned_(interned) {}

  constexpr std::string_view view() const { return text_; }
  PyObject* ptr() const { return *interned_ != nullptr ? *interned_ : intern(); }
  operator Handle() const { return ptr(); }
  operator Object() const { return borrow(ptr()); }

 private:
  PyObject* intern() const;

  std::string_view text_;
  PyObject** interned_;
};

namespace detail {

template <std::size_t Size>
struct Literal {
  constexpr Literal(const char (&text)[Size]) { std::copy_n(text, Size, characters); }
  char characters[Size]{};
};

template <Literal Constant>
inline PyObject* interned_literal = nullptr;

}  // namespace detail

template <detail::Literal Constant>
constexpr Key operator""_k() {
  return {{Constant.characters, sizeof(Constant.characters) - 1},
          &detail::interned_literal<Constant>};
}

// An object that is a text already (a subclass counts): what the conversions to text give, and
// what `concat` takes. `concat` converts nothing itself, so each value's conversion runs where it
// stands among the pieces, from left to right, as in a Python f-string.
class Text : public Object {
 public:
  Text() = default;  // Null, until a text is assigned.
  Text(Key key) : Object(key) {}

  // Takes `text`, which must be a text: a result that the interpreter guarantees to be one.
  static Text known(Object text) { return Text(std::move(text)); }

 private:
  explicit Text(Object text) : Object(std::move(text)) {}
};

// The one text object that the interpreter keeps for this name.
Text interned(std::string_view name);

// An object made on the spot from a C++ value: the parameter type of whatever stores or passes
// objects. C++ text is UTF-8, in which lone surrogates may stand (see `TextView`).
class Value : public Object {
 public:
  Value(Object content) : Object(std::move(content)) {}
  Value(Handle content) : Object(borrow(content)) {}
  Value(PyObject* content) : Object(borrow(content)) {}
  Value(Key key) : Object(borrow(key.ptr())) {}
  Value(std::same_as<bool> auto flag) : Object(borrow(flag ? Py_True : Py_False)) {}
  Value(std::signed_integral auto number) : Object(checked(PyLong_FromLongLong(number))) {}
  Value(std::same_as<std::size_t> auto count) : Object(checked(PyLong_FromSize_t(count))) {}
  Value(std::floating_point auto number) : Object(checked(PyFloat_FromDouble(number))) {}
  Value(std::string_view text);
  Value(const char* text) : Value(std::string_view(text)) {}
  Value(const std::string& text) : Value(std::string_view(text)) {}
  template <class Content>
  Value(const std::optional<Content>& maybe) : Value(maybe ? Value(*maybe) : Value(none())) {}
};

inline Object to_object(Value value) {
  return {std::move(value)};
}

// A key with its value: a dictionary entry or a keyword argument.
struct Entry {
  Entry(Value entry_key, Value entry_value)
      : key(std::move(entry_key)), value(std::move(entry_value)) {}

  Object key;
  Object value;
};

// Braced lists are evaluated from left to right, as Python's are; function arguments are not.
using Values = std::initializer_list<Value>;
using Entries = std::initializer_list<Entry>;

}  // namespace velkardune
