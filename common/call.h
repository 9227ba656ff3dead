// Attributes, calls and `with`.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <optional>
#include <tuple>

#include "common/error.h"
#include "common/imports.h"
#include "common/internals.h"  // _PyObject_LookupAttr
#include "common/object.h"

namespace velkardune {

inline Object attr(Handle object, Handle name) {
  return checked(PyObject_GetAttr(object.ptr(), name.ptr()));
}

inline void set_attr(Handle object, Handle name, const Value& value) {
  checked(PyObject_SetAttr(object.ptr(), name.ptr(), value.ptr()));
}

// Sets the attributes in the order given.
void set_attrs(Handle object, Entries attributes);

// `type(object).__name__`.
inline Object type_name(Handle object) {
  return attr(type_of(object), "__name__"_k);
}

// `object.__setattr__(record, name, value)`: how a frozen record writes its own fields.
void set_field(Handle record, Handle name, const Value& value);

// The attribute, or a null object when reading it raises AttributeError. Other errors pass.
inline Object find_attr(Handle object, Handle name) {
  Object found;
  checked(_PyObject_LookupAttr(object.ptr(), name.ptr(), &found.ptr()));
  return found;
}

// What the type of `object` holds under `name`, along its bases, with no descriptor run; null for
// nothing. Borrowed from the class: compare it at once, or hold it before any code can run.
inline Handle type_attr(Handle object, Handle name) {
  return _PyType_Lookup(Py_TYPE(object.ptr()), name.ptr());
}

// The instance dictionary of an object whose attribute lookup is the default one, or null. Where
// the type has nothing under a name, `object.name` is the entry of that name: the read that the
// interpreter's own bytecode specialises to. A read compares the name with each key of the same
// hash, and a key of a text subclass answers with its own `__eq__`, which may change the
// dictionary or give the object another one. So hold the dictionary (it is borrowed) while reading
// it, and take it from the object again for a read after other code ran.
Handle instance_dict(Handle object);

// Whether reading an exact text from the real dictionary `names` runs no Python code: all its keys
// are exact texts, which compare as text. It stays so until a key of another kind is set.
bool reads_quietly(Handle names);

// The entry under the exact text `name` of `names`, borrowed from it, where the read runs no code:
// an exact dictionary that reads quietly. Null where it is missing or the read could run code.
PyObject* quiet_item(PyObject* names, Handle name);

// `getattr(object, name, fallback)`.
inline Object optional_attr(Handle object, Handle name, Handle fallback = Py_None) {
  Object found = find_attr(object, name);
  return found ? found : borrow(fallback);
}

namespace detail {
PyObject* kept_tuple(std::initializer_list<Key> names);  // A new reference, never dropped.
}

// Keyword names fixed in the source, as compiled Python keeps them: their tuple is made on first
// use and kept for good.
//
//   constinit KeywordNames report_keywords{"component"_k, "metadata"_k};
//   callee(log)({status, component, metadata}, report_keywords);  // component=..., metadata=...
template <std::size_t Count>
class KeywordNames {
 public:
  template <class... Names>
  constexpr explicit KeywordNames(Names... names) : names_{names...} {}

  Handle tuple() {
    if (tuple_ == nullptr) {
      tuple_ = std::apply([](auto... names) { return detail::kept_tuple({names...}); }, names_);
    }
    return tuple_;
  }

 private:
  std::array<Key, Count> names_;
  PyObject* tuple_ = nullptr;
};

template <class... Names>
KeywordNames(Names...) -> KeywordNames<sizeof...(Names)>;

// One argument of a call: a value, passed by position, or `{"name"_k, value}`, passed by keyword.
// It lives only as long as the call that it is written in.
class Argument {
 public:
  template <class Content>
    requires std::constructible_from<Value, Content>
  Argument(Content&& content) : value_(std::forward<Content>(content)) {}

  template <class Content>
    requires std::constructible_from<Value, Content>
  Argument(Key name, Content&& content) : value_(std::forward<Content>(content)), name_(name) {}

  // An entry whose key is a text, passed by keyword.
  Argument(const Entry& keyword) : value_(keyword.value), name_(keyword.key) {}

  const Object& value() const { return value_; }
  Handle name() const { return name_; }  // Null for a value passed by position.

 private:
  Value value_;
  Handle name_;
};

// The arguments of one call, positional ones first, in one braced list. A braced list is worked
// out from left to right, as Python works out a call's arguments; the arguments of a C++ function
// are not, so a call is never made of sibling lists.
using CallArguments = std::initializer_list<Argument>;

// What a call calls, worked out before its arguments, as C++ works out the callee of a call and as
// Python does: `callee(f)(...)` for `f(...)`, and `callee(obj, "m"_k)(...)` for `obj.m(...)`,
// where `obj` is read, then `m` looked up, then the arguments worked out from left to right:
//
//   callee(global("Record"_k))({name, {"size"_k, size_of(name)}});  // Record(name, size=...)
//
// It holds what it calls, so that code run by the arguments cannot free it.
class [[nodiscard]] Callee {
 public:
  explicit Callee(Object callable) : callable_(callable), kept_(std::move(callable)) {}
  // A callable that is kept for good, such as a `Library`'s, needs no holding.
  explicit Callee(Library& callable) : callable_(callable) {}
  // `object.name`, looked up as the interpreter looks up a method to call, which makes no bound
  // method: a function of the type is called with `object` in front of the arguments.
  Callee(Object object, Handle name);

  Object operator()(CallArguments arguments = {}) const;

  // With keyword names fixed in the source: the last of `arguments` are passed by those names.
  template <std::size_t Count>
  Object operator()(Values arguments, KeywordNames<Count>& names) const {
    return call_with_names(arguments, names.tuple());
  }

  // With keywords worked out beforehand, such as a table's fields.
  Object with_keywords(Entries keywords) const;

 private:
  Object call_with_names(Values arguments, Handle names) const;

  Handle callable_;
  Object kept_;  // Holds the callable, unless it is kept for good.
  Object self_;  // The receiver of a method of the type, or null.
};

[[nodiscard]] inline Callee callee(Handle callable) {
  return Callee(borrow(callable));
}
[[nodiscard]] inline Callee callee(Object&& callable) {
  return Callee(std::move(callable));
}
[[nodiscard]] inline Callee callee(Library& callable) {
  return Callee(callable);
}
[[nodiscard]] inline Callee callee(Handle object, Handle name) {
  return {borrow(object), name};
}
[[nodiscard]] inline Callee callee(Object&& object, Handle name) {
  return {std::move(object), name};
}

// `callable(*arguments)`, by position, where the caller owns the callable and the arguments for
// the length of the call, as a coroutine of ours owns those of its own call: none is held again.
template <std::size_t Count>
Object call_owned(Handle callable, const std::array<Handle, Count>& arguments) {
  std::array<PyObject*, Count + 1> slots{};  // The first is spare, for the callee to use.
  std::ranges::transform(arguments, slots.begin() + 1, [](Handle each) { return each.ptr(); });
  return checked(PyObject_Vectorcall(callable.ptr(), slots.data() + 1,
                                     Count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

namespace detail {
// A special method of a manager, found on its type as the interpreter finds one: a function that
// takes the manager first is kept with it unbound, as the interpreter calls it, and any other
// descriptor is bound to the manager.
struct SpecialMethod {
  Object callable;
  Object self;  // Null when `callable` is bound already.
};

// The `__enter__` and `__exit__` of a manager, as the `with` statement looks them up: both before
// either is called. A manager that lacks one raises the interpreter's TypeError.
struct ContextMethods {
  SpecialMethod enter;
  SpecialMethod exit;
};
ContextMethods context_methods(Handle manager);

Object enter_context(const SpecialMethod& enter);

// Calls `exit` with the error's type, value and traceback, or with three Nones when there is no
// error. True when it swallows the error: its result tested for truth, as the statement tests it.
bool exit_context(const SpecialMethod& exit, const Error* error);

// Runs `body` inside the block, then `exit`. An error that `exit` swallows ends here.
template <class Body>
void run_in_context(const SpecialMethod& exit, const Body& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    const Error error = Error::from(failure);
    const Except handling(error, PyExc_BaseException);
    if (!exit_context(exit, &error)) throw;
    return;
  }
  exit_context(exit, nullptr);
}
}  // namespace detail

// `with manager [as entered]: body([entered])`. A body that returns nothing leaves the block
// either way. A body that returns a value gives it in an optional, which is empty when `__exit__`
// swallowed the body's error: the block was left without that value, and the caller says what
// comes next, as the code after a Python `with` does. An error of `__exit__`, or of testing its
// result, replaces that of the body and has it as its context.
template <class Body>
auto with(Handle manager, const Body& body) {
  const detail::ContextMethods methods = detail::context_methods(manager);
  const Object entered = detail::enter_context(methods.enter);
  const auto run = [&] {
    if constexpr (std::is_invocable_v<Body>) {
      return body();
    } else {
      return body(entered);
    }
  };
  using Result = decltype(run());
  if constexpr (std::is_void_v<Result>) {
    detail::run_in_context(methods.exit, run);
  } else {
    std::optional<Result> result;
    detail::run_in_context(methods.exit, [&] { result.emplace(run()); });
    return result;
  }
}

// What a function gets when it returns from inside a `with`, and returns None after it: the
// body's value, or None when the block was left by a swallowed error.
inline Object or_none(std::optional<Object> result) {
  return result ? std::move(*result) : none();
}

}  // namespace velkardune
