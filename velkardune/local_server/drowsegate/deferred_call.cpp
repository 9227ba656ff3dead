#include "velkardune/local_server/drowsegate/deferred_call.h"

#include <cstdint>

#include "common/common.h"
#include "common/internals.h"  // PyGenObject::gi_code, PyCoroObject::cr_frame_state
#include "common/native_type.h"

namespace velkardune::drowsegate {
namespace {

enum class Phase { kCreated, kRunning, kSuspended, kFinished };

struct Coroutine {
  void references(const auto& visit) {
    for (Object& argument : arguments) visit(argument);
    visit(awaited);
  }

  // Called once the phase says so, since letting go of an object can run code that asks.
  void release() {
    references([](Object& object) { object = Object(); });
  }

  DeferredFunction function;
  DeferredArguments arguments;
  Object awaited{};  // The iterator that it is suspended in.
  Phase phase = Phase::kCreated;
};

PyTypeObject* define_coroutine_type();
using CoroutineType = NativeType<Coroutine, define_coroutine_type>;

constexpr const char* kAwaitedAlready = "coroutine is being awaited already";

bool is_generator_coroutine(Handle value) {
  return PyGen_CheckExact(value.ptr()) &&
         (reinterpret_cast<PyGenObject*>(value.ptr())->gi_code->co_flags & CO_ITERABLE_COROUTINE) !=
             0;
}

// `coroutine.cr_await`, read through the coroutine type's own descriptor: a lookup by name on every
// call would cost as much as the rest of the forwarding. C++ initialises the descriptor once; the
// lookup on a built-in type runs no Python code, so no thread can enter while it is made, nor wait
// for it while holding the GIL.
Object awaited_by(Handle coroutine) {
  static PyObject* const descriptor =
      checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyCoro_Type), "cr_await"))
          .release()
          .ptr();
  const descrgetfunc read = Py_TYPE(descriptor)->tp_descr_get;
  return checked(read(descriptor, coroutine.ptr(), reinterpret_cast<PyObject*>(&PyCoro_Type)));
}

// A coroutine that has not started awaits nothing yet. The state is the interpreter's own value for
// a frame that was made and never run.
bool has_started(Handle coroutine) {
  constexpr std::int8_t kFrameCreated = -2;
  return reinterpret_cast<PyCoroObject*>(coroutine.ptr())->cr_frame_state != kFrameCreated;
}

// What `await value` drives.
Object await_iterator(Handle value) {
  if (PyCoro_CheckExact(value.ptr())) {
    if (has_started(value) && !awaited_by(value).is_none()) {
      raise(PyExc_RuntimeError, kAwaitedAlready);
    }
    return borrow(value);
  }
  if (is_generator_coroutine(value)) return borrow(value);

  const PyTypeObject& kind = *Py_TYPE(value.ptr());
  if (kind.tp_as_async == nullptr || kind.tp_as_async->am_await == nullptr) {
    raise(PyExc_TypeError,
          concat({"object ", kind.tp_name, " can't be used in 'await' expression"}));
  }
  Object iterator = checked(kind.tp_as_async->am_await(value.ptr()));
  if (PyIter_Check(iterator.ptr()) == 0) {
    raise(PyExc_TypeError, concat({"__await__() returned non-iterator of type '",
                                   Py_TYPE(iterator.ptr())->tp_name, "'"}));
  }
  return iterator;
}

// Runs one step of the coroutine `self`, which gives the value to yield, or a null object when the
// coroutine has returned. The step holds `self`: the code that it runs may make the caller let go.
template <class Step>
Object resume(Handle self, const Step& step) {
  const Object held = borrow(self);
  Coroutine& coroutine = CoroutineType::state(held);
  if (coroutine.phase == Phase::kRunning) raise(PyExc_ValueError, "coroutine already executing");
  if (coroutine.phase == Phase::kFinished) {
    raise(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
  }
  const DepthGuard guard;  // The application may itself be one of ours, without end.
  coroutine.phase = Phase::kRunning;
  try {
    Object yielded = step(coroutine);
    coroutine.phase = yielded ? Phase::kSuspended : Phase::kFinished;
    if (!yielded) coroutine.release();
    return yielded;
  } catch (const Error& error) {
    coroutine.phase = Phase::kFinished;
    coroutine.release();
    // Left as it is, it would read as an ordinary return.
    const Except handling(error, PyExc_StopIteration);
    raise_from(error.exception(), PyExc_RuntimeError, "coroutine raised StopIteration");
  }
}

Object send_value(Handle self, Handle value) {
  if (CoroutineType::state(self).phase == Phase::kCreated && !value.is_none()) {
    raise(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
  }
  const Object sent = borrow(value);
  return resume(self, [&](Coroutine& coroutine) {
    if (!coroutine.awaited) {
      coroutine.awaited = await_iterator(coroutine.function(coroutine.arguments));
    }
    Object result;
    const PySendResult outcome = PyIter_Send(coroutine.awaited.ptr(), sent.ptr(), &result.ptr());
    if (outcome == PYGEN_ERROR) raise_pending();
    return outcome == PYGEN_NEXT ? result : Object();
  });
}

// The exception goes to what is awaited, as far as that can take it, and is otherwise raised here.
Object throw_exception(Handle self, const Error& thrown) {
  return resume(self, [&](Coroutine& coroutine) -> Object {
    const bool closing = thrown.is(PyExc_GeneratorExit);
    const Object method = coroutine.awaited
                              ? find_attr(coroutine.awaited, closing ? "close"_k : "throw"_k)
                              : Object();
    if (method && closing) callee(method)();
    if (!method || closing) throw Error(thrown);
    try {
      return callee(method)({thrown.exception()});
    } catch (const Error& error) {
      const Except handling(error, PyExc_StopIteration);
      return {};
    }
  });
}

// The exception that `throw(kind[, value[, traceback]])` means.
Error thrown_exception(PyObject* arguments) {
  PyObject* kind = nullptr;
  PyObject* value = Py_None;
  PyObject* traceback = Py_None;
  if (PyArg_UnpackTuple(arguments, "throw", 1, 3, &kind, &value, &traceback) == 0) raise_pending();

  Object exception = borrow(kind);
  if (PyExceptionClass_Check(kind)) {
    PyErr_Restore(Py_NewRef(kind), Py_NewRef(value), nullptr);
    exception = Error::pending().exception();
  } else if (!PyExceptionInstance_Check(kind)) {
    raise(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException");
  }
  if (traceback != Py_None) set_attr(exception, "__traceback__"_k, traceback);
  return Error(std::move(exception));
}

// For `send`, `throw` and `__next__`, which report a return as StopIteration.
template <class Step>
PyObject* yield_or_stop(const Step& step) {
  PyObject* yielded = for_interpreter(step);
  if (yielded == nullptr && PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_StopIteration);
  return yielded;
}

PyObject* send_method(PyObject* self, PyObject* value) {
  return yield_or_stop([&] { return send_value(self, value); });
}

PyObject* next_slot(PyObject* self) {
  return for_interpreter([&] { return send_value(self, Py_None); });
}

// How `await` and asyncio's tasks resume it: a return needs no StopIteration made and caught.
PySendResult send_slot(PyObject* self, PyObject* value, PyObject** result) {
  *result = for_interpreter([&] { return send_value(self, value); });
  if (*result != nullptr) return PYGEN_NEXT;
  if (PyErr_Occurred() != nullptr) return PYGEN_ERROR;
  *result = Py_NewRef(Py_None);
  return PYGEN_RETURN;
}

PyObject* throw_method(PyObject* self, PyObject* arguments) {
  return yield_or_stop([&] {
    const Object held = borrow(self);  // Making the exception can run its class's `__init__`.
    return throw_exception(held, thrown_exception(arguments));
  });
}

PyObject* close_method(PyObject* self, PyObject* /*unused*/) {
  return for_interpreter([&] {
    if (CoroutineType::state(self).phase == Phase::kFinished) return none();
    try {
      throw_exception(self, Error(callee(PyExc_GeneratorExit)()));
    } catch (const Error& error) {
      const Except handling(error, PyExc_GeneratorExit);
    }
    return none();
  });
}

PyObject* await_slot(PyObject* self) {
  if (CoroutineType::state(self).phase != Phase::kSuspended) return Py_NewRef(self);
  PyErr_SetString(PyExc_RuntimeError, kAwaitedAlready);
  return nullptr;
}

PyTypeObject* define_coroutine_type() {
  static PyMethodDef methods[] = {{"send", send_method, METH_O, nullptr},
                                  {"throw", throw_method, METH_VARARGS, nullptr},
                                  {"close", close_method, METH_NOARGS, nullptr},
                                  {}};
  return CoroutineType::define(
      "velkardune.local_server.drowsegate.coroutine",
      {type_slot(Py_am_await, await_slot), type_slot(Py_am_send, send_slot),
       type_slot(Py_tp_iter, PyObject_SelfIter), type_slot(Py_tp_iternext, next_slot),
       type_slot(Py_tp_methods, methods)});
}

}  // namespace

Object deferred_call(DeferredFunction function, DeferredArguments arguments) {
  return CoroutineType::create({function, std::move(arguments)});
}

}  // namespace velkardune::drowsegate
