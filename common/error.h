// Python's `raise`, `except` and `finally`.
//
//   try {
//     return float_form(value);
//   } catch (const Error& error) {
//     const Except handling(error, PyExc_OverflowError);
//     raise_from(error.exception(), PyExc_ValueError, "too large");
//   }
//
// A throw costs microseconds: keep it off paths that are taken in the normal course of things.
#pragma once

#include <exception>
#include <type_traits>

#include "common/object.h"

namespace velkardune {

// A Python exception on its way through C++. It stands in for pybind11's `error_already_set`, whose
// destructor waits for ever for the GIL when the module runs in a sub-interpreter.
class Error : public std::exception {
 public:
  explicit Error(Object exception) : exception_(std::move(exception)) {}

  // Takes over the interpreter's pending exception.
  static Error pending();
  // Any C++ failure as a Python one: MemoryError for exhausted memory, SystemError for a defect.
  static Error from(const std::exception& failure);

  const Object& exception() const { return exception_; }
  bool is(Handle kind) const;
  // Makes this the interpreter's pending exception again.
  void restore() const;
  const char* what() const noexcept override;

 private:
  Object exception_;
};

// The first line of a `catch` block, which makes it an `except` clause: an error of another kind
// is thrown on, and a matching one is the `__context__` of whatever the block raises.
// `PyExc_Exception` lets interrupts and exits through; `PyExc_BaseException` takes them too.
class Except {
 public:
  Except(const Error& error, std::initializer_list<Handle> kinds);
  Except(const Error& error, Handle kind) : Except(error, {kind}) {}
  Except(const Except&) = delete;
  Except& operator=(const Except&) = delete;
  ~Except();

 private:
  PyObject* outer_ = nullptr;
};

[[noreturn]] void raise(Handle exception);
[[noreturn]] void raise_from(Handle cause, Handle exception);

// `raise kind(message)` for a kind of the interpreter's own, such as `PyExc_ValueError`, which is
// read without running code. A kind read at run time is called before it is raised, so that it is
// read before its message is made: `raise(callee(global("Refusal"_k))({message}))`.
[[noreturn]] void raise(PyObject* kind, const Value& message);
[[noreturn]] void raise_from(Handle cause, PyObject* kind, const Value& message);

// An error in one line, `f"{type(error).__name__}: {error}"`, with the text form of each.
Text error_summary(Handle error);

// `try: return attempt()` with `except kinds: return fallback()`. The fallback runs while the
// error is handled, so that whatever it raises has that error as its `__context__`.
template <class Attempt, class Fallback>
auto fall_back_on(std::initializer_list<Handle> kinds, const Attempt& attempt,
                  const Fallback& fallback) -> decltype(attempt()) {
  try {
    return attempt();
  } catch (const Error& error) {
    const Except handling(error, kinds);
    return fallback();
  }
}

// What `attempt` returns, or None when it raises an error of one of these kinds.
template <class Attempt>
Object none_on(std::initializer_list<Handle> kinds, const Attempt& attempt) {
  return fall_back_on(kinds, [&] { return Object(attempt()); }, none);
}

// Runs `body` and then `finish`, which is given the error in flight or null. Returns what `body`
// returned; an error of `finish` replaces that of `body` and has it as its context.
template <class Body, class Finish>
auto run_then(const Body& body, const Finish& finish) {
  const auto run = [&] {
    try {
      return body();
    } catch (const std::exception& failure) {
      const Error error = Error::from(failure);
      const Except handling(error, PyExc_BaseException);
      finish(&error);
      throw;
    }
  };
  if constexpr (std::is_void_v<decltype(body())>) {
    run();
    finish(nullptr);
  } else {
    auto result = run();
    finish(nullptr);
    return result;
  }
}

// `try: return body()` with `finally: cleanup()`.
template <class Body, class Cleanup>
auto try_finally(const Body& body, const Cleanup& cleanup) {
  return run_then(body, [&](const Error*) { cleanup(); });
}

// `try: return body()` with `except BaseException: undo(); raise`.
template <class Body, class Undo>
auto undo_on_error(const Body& body, const Undo& undo) {
  return run_then(body, [&](const Error* error) {
    if (error != nullptr) undo();
  });
}

// Runs `body` for the interpreter: its object as a new reference, or null with the error pending.
template <class Body>
PyObject* for_interpreter(const Body& body) {
  try {
    return body().release().ptr();
  } catch (const std::exception& failure) {
    Error::from(failure).restore();
    return nullptr;
  }
}

}  // namespace velkardune
