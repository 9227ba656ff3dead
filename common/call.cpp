#include "common/call.h"

#include <array>
#include <stdexcept>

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

void detail::exit_context(Handle manager, const Error* error) {
  if (error == nullptr) {
    call_method(manager, "__exit__"_k, {none(), none(), none()});
    return;
  }
  const Object& exception = error->exception();
  call_method(manager, "__exit__"_k,
              {type_of(exception), exception, attr(exception, "__traceback__"_k)});
}

}  // namespace velkardune
