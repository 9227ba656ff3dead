/*
 * Carries Python exceptions through C++ and back. The raising functions settle on an exception
 * instance, make it the interpreter's pending error and take it back at once as a thrown `Error`;
 * `restore` hands it to the interpreter again. `Except` swaps the thread's handled exception for
 * the length of a scope, which is where the interpreter finds the `__context__` of an error set
 * meanwhile.
 */
#include "common/error.h"

#include <new>
#include <stdexcept>

#include "common/call.h"
#include "common/text.h"

namespace velkardune {
namespace {

// Not `PyErr_GetHandledException`: inside a generator that gives the caller's exception, and
// putting it back would leave it in the generator for good.
PyObject*& handled_exception() {
  return PyThreadState_Get()->exc_info->exc_value;
}

// What `raise` and `from` accept: an exception, or an exception class to be called.
Object exception_instance(Handle exception, const char* refusal) {
  Object instance =
      PyExceptionClass_Check(exception.ptr()) ? callee(exception)() : borrow(exception);
  // Calling a class can give an object of any type, so the result is tested too.
  if (!PyExceptionInstance_Check(instance.ptr())) raise(PyExc_TypeError, refusal);
  return instance;
}

Object raisable(Handle exception) {
  return exception_instance(exception, "exceptions must derive from BaseException");
}

}  // namespace

Error Error::pending() {
  if (PyErr_Occurred() == nullptr) {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
  }
  Object kind;
  Object exception;
  Object traceback;
  PyErr_Fetch(&kind.ptr(), &exception.ptr(), &traceback.ptr());
  PyErr_NormalizeException(&kind.ptr(), &exception.ptr(), &traceback.ptr());
  // Only the instance is kept, so the traceback has to move onto it.
  if (traceback) PyException_SetTraceback(exception.ptr(), traceback.ptr());
  return Error(std::move(exception));
}

Error Error::from(const std::exception& failure) {
  if (const auto* error = dynamic_cast<const Error*>(&failure)) return *error;
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ||
      dynamic_cast<const std::length_error*>(&failure) != nullptr) {
    PyErr_NoMemory();
  } else {
    PyErr_SetString(PyExc_SystemError, failure.what());
  }
  return pending();
}

bool Error::is(Handle kind) const {
  return PyErr_GivenExceptionMatches(exception_.ptr(), kind.ptr()) != 0;
}

void Error::restore() const {
  // `PyErr_Restore` takes over a reference to each argument; the added ones leave this `Error`
  // still owning its exception.
  PyErr_Restore(type_of(exception_).inc_ref().ptr(), exception_.inc_ref().ptr(),
                PyException_GetTraceback(exception_.ptr()));
}

const char* Error::what() const noexcept {
  return Py_TYPE(exception_.ptr())->tp_name;
}

Except::Except(const Error& error, std::initializer_list<Handle> kinds) {
  // Thrown before the swap: a constructor that throws gets no destructor call, so nothing would
  // put the outer exception back.
  if (std::ranges::none_of(kinds, [&](Handle kind) { return error.is(kind); })) throw Error(error);
  outer_ = std::exchange(handled_exception(), error.exception().inc_ref().ptr());
}

Except::~Except() {
  Py_XDECREF(std::exchange(handled_exception(), outer_));
}

void raise_pending() {
  throw Error::pending();
}

void raise(Handle exception) {
  const Object instance = raisable(exception);
  PyErr_SetObject(type_of(instance).ptr(), instance.ptr());
  raise_pending();
}

void raise_from(Handle cause, Handle exception) {
  const Object instance = raisable(exception);
  Object reason;
  if (!cause.is_none()) {
    reason = exception_instance(cause, "exception causes must derive from BaseException");
  }
  // The setter takes over the reference. A None cause arrives as null, which clears `__cause__`
  // and, as `from None` does, still keeps the context out of a printed traceback.
  PyException_SetCause(instance.ptr(), reason.release().ptr());
  raise(instance);
}

void raise(PyObject* kind, const Value& message) {
  raise(callee(kind)({message}));
}

void raise_from(Handle cause, PyObject* kind, const Value& message) {
  raise_from(cause, callee(kind)({message}));
}

Text error_summary(Handle error) {
  return concat({text_form(type_name(error)), ": ", text_form(error)});
}

}  // namespace velkardune
