// Interpreter types whose instances hold a C++ `State`, for the few things that an ordinary class
// cannot be: functions, coroutines, lazy iterators. Python code cannot make or subclass them.
//
//   PyTypeObject* define_walk_type();  // Calls `WalkType::define` with the type's name and slots.
//   using WalkType = NativeType<Walk, define_walk_type>;
//   Object walk = WalkType::create(Walk{...});
//
// `State::references(visit)` must call `visit` on each `Object` member. The garbage collector sees
// the objects through it, and may null them all to break a cycle.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/object.h"

namespace velkardune {

template <class Function>
PyType_Slot type_slot(int id, Function* content) {
  return {id, reinterpret_cast<void*>(content)};
}

// Under AddressSanitizer every instance is freed, so that a use after free is caught.
#ifdef __SANITIZE_ADDRESS__
inline constexpr std::size_t kSpareInstances = 0;
#else
inline constexpr std::size_t kSpareInstances = 8;
#endif

template <class State, PyTypeObject* (*Define)()>
class NativeType {
 public:
  struct Instance {
    PyObject head;
    State state;
  };

  // For `Define`; `name` must be a literal.
  static PyTypeObject* define(const char* name, std::vector<PyType_Slot> slots,
                              unsigned long flags = 0) {
    slots.insert(slots.end(),
                 {type_slot(Py_tp_dealloc, destroy), type_slot(Py_tp_traverse, traverse),
                  type_slot(Py_tp_clear, clear), PyType_Slot{}});
    flags |= Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec layout{name, sizeof(Instance), 0, static_cast<unsigned>(flags), slots.data()};
    return reinterpret_cast<PyTypeObject*>(checked(PyType_FromSpec(&layout)).release().ptr());
  }

  static Object create(State state) {
    PyTypeObject* const kind = type();
    Instance* instance = nullptr;
    if (kSpareInstances > 0 && spare_count > 0) {
      instance = spare[--spare_count];
      PyObject_Init(&instance->head, kind);
    } else {
      instance = PyObject_GC_New(Instance, kind);
      if (instance == nullptr) raise_pending();
    }
    std::construct_at(&instance->state, std::move(state));
    PyObject_GC_Track(instance);
    return steal(&instance->head);
  }

  static State& state(Handle instance) {
    return reinterpret_cast<Instance*>(instance.ptr())->state;
  }

 private:
  // Made by the first call and kept for good; the interpreter's lock orders the calls. Not a C++
  // static initialiser: making a type can let another thread run, which would then wait for the
  // initialiser while holding the interpreter's lock.
  static PyTypeObject* type() {
    static PyTypeObject* made = nullptr;
    if (made == nullptr) made = Define();
    return made;
  }

  static void destroy(PyObject* self) {
    PyTypeObject* kind = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    // The trash can keeps a long chain of instances from being freed recursively.
    Py_TRASHCAN_BEGIN(self, destroy);
    if (kind->tp_weaklistoffset != 0) PyObject_ClearWeakRefs(self);
    std::destroy_at(&state(self));
    if (spare_count < kSpareInstances) {
      spare[spare_count++] = reinterpret_cast<Instance*>(self);
    } else {
      kind->tp_free(self);
    }
    Py_DECREF(kind);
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

  // Freed instances, untracked and without a state, kept to be made again: types such as
  // coroutines are made and dropped at a high rate. Guarded by the interpreter's lock.
  static inline std::array<Instance*, kSpareInstances> spare{};
  static inline std::size_t spare_count = 0;
};

}  // namespace velkardune
