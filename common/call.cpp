#include "common/call.h"

#include <array>
#include <stdexcept>

#include "common/convert.h"

namespace velkardune {
namespace {

// The arguments of one call as the vectorcall protocol lays them out, behind two spare slots: one
// for the receiver of a method, and one that the callee may use to put in a receiver of its own.
class CallStack {
 public:
  CallStack(Values arguments, Entries keywords) {
    if (kSpare + arguments.size() + keywords.size() > slots_.size()) {
      throw std::logic_error("too many arguments in one call");
    }
    PyObject** slot = this->arguments();
    for (const Value& argument : arguments) *slot++ = argument.ptr();
    if (keywords.size() == 0) return;

    names_ = checked(PyTuple_New(std::ssize(keywords)));
    Py_ssize_t position = 0;
    for (const Entry& keyword : keywords) {
      PyTuple_SET_ITEM(names_.ptr(), position++, keyword.key.inc_ref().ptr());
      *slot++ = keyword.value.ptr();
    }
  }

  PyObject** arguments() { return slots_.data() + kSpare; }
  PyObject* keyword_names() const { return names_.ptr(); }

 private:
  static constexpr std::size_t kSpare = 2;

  std::array<PyObject*, 32> slots_;
  Object names_;
};

// `type(object).name` for `object`; a null callable when the type has nothing under `name`. The
// descriptor is owned while its `__get__` runs.
detail::SpecialMethod special_method(Handle object, Handle name) {
  Object found = borrow(type_attr(object, name));
  if (!found) return {};
  if (PyType_HasFeature(Py_TYPE(found.ptr()), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
    return {std::move(found), borrow(object)};
  }
  const descrgetfunc bind = Py_TYPE(found.ptr())->tp_descr_get;
  if (bind == nullptr) return {std::move(found), {}};
  return {checked(bind(found.ptr(), object.ptr(), type_of(object).ptr())), {}};
}

// `method(*arguments)`, with the manager first for a method that is not bound.
template <std::size_t Count>
Object call_special(const detail::SpecialMethod& method, std::array<PyObject*, Count> arguments) {
  std::array<PyObject*, Count + 2> slots{};  // A spare slot for the callee, then the manager.
  PyObject** first = slots.data() + 1;
  std::size_t count = 0;
  if (method.self) first[count++] = method.self.ptr();
  for (PyObject* argument : arguments) first[count++] = argument;
  return checked(PyObject_Vectorcall(method.callable.ptr(), first,
                                     count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The interpreter's TypeError, with the name of the object's type in `format`.
[[noreturn]] void type_error(Handle object, const char* format) {
  PyErr_Format(PyExc_TypeError, format, Py_TYPE(object.ptr())->tp_name);
  raise_pending();
}

}  // namespace

void set_attrs(Handle object, Entries attributes) {
  for (const Entry& attribute : attributes) set_attr(object, attribute.key, attribute.value);
}

Handle instance_dict(Handle object) {
  if (Py_TYPE(object.ptr())->tp_getattro != PyObject_GenericGetAttr) return {};
  // An instance that keeps its attributes inline gets a real dictionary here, once.
  PyObject* const* names = _PyObject_GetDictPtr(object.ptr());
  return names != nullptr ? *names : nullptr;
}

void set_field(Handle record, Handle name, const Value& value) {
  // The generic setter would corrupt a class; `object.__setattr__` refuses one too.
  if (PyType_Check(record.ptr())) raise(PyExc_TypeError, "can't apply this __setattr__ to a class");
  checked(PyObject_GenericSetAttr(record.ptr(), name.ptr(), value.ptr()));
}

Object call(Handle callable, Values arguments, Entries keywords) {
  CallStack stack(arguments, keywords);
  return checked(PyObject_Vectorcall(callable.ptr(), stack.arguments(),
                                     arguments.size() | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     stack.keyword_names()));
}

Object call(Handle callable, Values arguments, Handle names) {
  CallStack stack(arguments, {});
  const std::size_t by_position =
      arguments.size() - static_cast<std::size_t>(PyTuple_GET_SIZE(names.ptr()));
  return checked(PyObject_Vectorcall(callable.ptr(), stack.arguments(),
                                     by_position | PY_VECTORCALL_ARGUMENTS_OFFSET, names.ptr()));
}

PyObject* detail::kept_tuple(std::initializer_list<Key> names) {
  Object tuple = checked(PyTuple_New(std::ssize(names)));
  Py_ssize_t position = 0;
  for (const Key name : names) PyTuple_SET_ITEM(tuple.ptr(), position++, Py_NewRef(name.ptr()));
  return tuple.release().ptr();
}

Object call_method(Handle object, Handle name, Values arguments, Entries keywords) {
  CallStack stack(arguments, keywords);
  PyObject** receiver = stack.arguments() - 1;
  *receiver = object.ptr();
  return checked(PyObject_VectorcallMethod(name.ptr(), receiver,
                                           (1 + arguments.size()) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           stack.keyword_names()));
}

detail::ContextMethods detail::context_methods(Handle manager) {
  const Object kept = borrow(manager);
  detail::SpecialMethod enter = special_method(kept, "__enter__"_k);
  if (!enter.callable) {
    type_error(kept, "'%.200s' object does not support the context manager protocol");
  }
  detail::SpecialMethod exit = special_method(kept, "__exit__"_k);
  if (!exit.callable) {
    type_error(kept,
               "'%.200s' object does not support the context manager protocol (missed __exit__ "
               "method)");
  }
  return {std::move(enter), std::move(exit)};
}

Object detail::enter_context(const SpecialMethod& enter) {
  return call_special<0>(enter, {});
}

bool detail::exit_context(const SpecialMethod& exit, const Error* error) {
  if (error == nullptr) {
    call_special<3>(exit, {Py_None, Py_None, Py_None});
    return false;
  }
  const Object& exception = error->exception();
  const Object traceback = steal(PyException_GetTraceback(exception.ptr()));
  return truth(call_special<3>(
      exit, {type_of(exception).ptr(), exception.ptr(), traceback ? traceback.ptr() : Py_None}));
}

}  // namespace velkardune
