// Interpreter types whose instances hold a C++ `State`, for the few things that an ordinary class
// cannot be: functions, coroutines, lazy iterators. Python code cannot make or subclass them.
//
// `State::references(visit)` must call `visit` on each `Object` member. The garbage collector sees
// the objects through it, and may null them all to break a cycle.
#pragma once

#include <memory>
#include <vector>

#include "common/object.h"

namespace velkardune {

template <class Function>
PyType_Slot type_slot(int id, Function* content) {
  return {id, reinterpret_cast<void*>(content)};
}

template <class State>
class NativeType {
 public:
  struct Instance {
    PyObject head;
    State state;
  };

  // Makes the type. Keep it for good; `name` must be a literal.
  static PyTypeObject* define(const char* name, std::vector<PyType_Slot> slots,
                              unsigned long flags = 0) {
    slots.insert(slots.end(),
                 {type_slot(Py_tp_dealloc, destroy), type_slot(Py_tp_traverse, traverse),
                  type_slot(Py_tp_clear, clear), PyType_Slot{}});
    flags |= Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec layout{name, sizeof(Instance), 0, static_cast<unsigned>(flags), slots.data()};
    return reinterpret_cast<PyTypeObject*>(checked(PyType_FromSpec(&layout)).release().ptr());
  }

  static Object create(PyTypeObject* type, State state) {
    Instance* instance = PyObject_GC_New(Instance, type);
    if (instance == nullptr) raise_pending();
    std::construct_at(&instance->state, std::move(state));
    PyObject_GC_Track(instance);
    return steal(&instance->head);
  }

  static State& state(Handle instance) {
    return reinterpret_cast<Instance*>(instance.ptr())->state;
  }

 private:
  static void destroy(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    // The trash can keeps a long chain of instances from being freed recursively.
    Py_TRASHCAN_BEGIN(self, destroy);
    if (type->tp_weaklistoffset != 0) PyObject_ClearWeakRefs(self);
    std::destroy_at(&state(self));
    type->tp_free(self);
    Py_DECREF(type);
    Py_TRASHCAN_END;
  }

  static int traverse(PyObject* self, visitproc visit, void* context) {
    int outcome = visit(type_of(self).ptr(), context);
    state(self).references([&](const Object& object) {
      if (outcome == 0 && object) outcome = visit(object.ptr(), context);
    });
    return outcome;
  }

  static int clear(PyObject* self) {
    state(self).references([](Object& object) { object = Object(); });
    return 0;
  }
};

}  // namespace velkardune
