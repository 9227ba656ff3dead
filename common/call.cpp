#include "common/call.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <span>
#include <stdexcept>

#include "common/convert.h"
#include "common/internals.h"  // the kind of a dictionary's keys

namespace velkardune {
namespace {

// The arguments of one call as the vectorcall protocol lays them out, behind two spare slots: one
// for the receiver of a method, and one that the callee may use to put in a receiver of its own.
class CallStack {
 public:
  CallStack(Values arguments, Entries keywords) {
    reserve(arguments.size() + keywords.size());
    PyObject** slot = this->arguments();
    for (const Value& argument : arguments) *slot++ = argument.ptr();
    by_position_ = arguments.size();
    if (keywords.size() == 0) return;

    made_names_ = checked(PyTuple_New(std::ssize(keywords)));
    names_ = made_names_.ptr();
    Py_ssize_t position = 0;
    for (const Entry& keyword : keywords) {
      PyTuple_SET_ITEM(names_, position++, keyword.key.inc_ref().ptr());
      *slot++ = keyword.value.ptr();
    }
  }

  // The last of `arguments` are passed by the keywords `names`.
  CallStack(Values arguments, Handle names) : CallStack(arguments, Entries{}) {
    by_position_ -= static_cast<std::size_t>(PyTuple_GET_SIZE(names.ptr()));
    names_ = names.ptr();
  }

  // Keyword arguments come last, as in Python: a positional one after them is a defect of the call
  // site, which the checked builds stop at.
  explicit CallStack(CallArguments arguments) {
    reserve(arguments.size());
    const Argument* first_keyword = arguments.end();
    while (first_keyword != arguments.begin() && (first_keyword - 1)->name()) --first_keyword;
    assert(std::none_of(arguments.begin(), first_keyword,
                        [](const Argument& argument) { return bool(argument.name()); }));
    PyObject** slot = this->arguments();
    for (const Argument& argument : arguments) *slot++ = argument.value().ptr();
    by_position_ = static_cast<std::size_t>(first_keyword - arguments.begin());
    if (first_keyword != arguments.end()) {
      made_names_ = keyword_names({first_keyword, arguments.end()});
      names_ = made_names_.ptr();
    }
  }

  // Calls `callable`, with `self` in front of the arguments unless it is null.
  Object call(Handle callable, Handle self) {
    PyObject** first = arguments();
    std::size_t count = by_position_;
    if (self) {
      *--first = self.ptr();
      ++count;
    }
    return checked(
        PyObject_Vectorcall(callable.ptr(), first, count | PY_VECTORCALL_ARGUMENTS_OFFSET, names_));
  }

  PyObject** arguments() { return slots_.data() + kSpare; }

 private:
  static constexpr std::size_t kSpare = 2;

  static Object keyword_names(std::span<const Argument> keywords) {
    Object names = checked(PyTuple_New(std::ssize(keywords)));
    Py_ssize_t position = 0;
    for (const Argument& keyword : keywords) {
      PyTuple_SET_ITEM(names.ptr(), position++, keyword.name().inc_ref().ptr());
    }
    return names;
  }

  void reserve(std::size_t count) const {
    if (kSpare + count > slots_.size()) throw std::logic_error("too many arguments in one call");
  }

  std::array<PyObject*, 32> slots_;
  std::size_t by_position_ = 0;
  PyObject* names_ = nullptr;  // The keyword names: `made_names_`, or a tuple kept for good.
  Object made_names_;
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

bool reads_quietly(Handle names) {
  const auto* keys = reinterpret_cast<PyDictObject*>(names.ptr())->ma_keys;
  return reinterpret_cast<const DictKeysHead*>(keys)->kind != DictKeysHead::kGeneral;
}

PyObject* quiet_item(PyObject* names, Handle name) {
  if (names == nullptr || !PyDict_CheckExact(names) || !reads_quietly(names)) return nullptr;
  return PyDict_GetItemWithError(names, name.ptr());  // Texts compare with no error.
}

void set_field(Handle record, Handle name, const Value& value) {
  // The generic setter would corrupt a class; `object.__setattr__` refuses one too.
  if (PyType_Check(record.ptr())) raise(PyExc_TypeError, "can't apply this __setattr__ to a class");
  checked(PyObject_GenericSetAttr(record.ptr(), name.ptr(), value.ptr()));
}

Callee::Callee(Object object, Handle name) {
  PyObject* found = nullptr;
  const bool of_type = _PyObject_GetMethod(object.ptr(), name.ptr(), &found) == 1;
  kept_ = checked(found);
  callable_ = kept_;
  if (of_type) self_ = std::move(object);
}

Object Callee::operator()(CallArguments arguments) const {
  return CallStack(arguments).call(callable_, self_);
}

Object Callee::with_keywords(Entries keywords) const {
  return CallStack({}, keywords).call(callable_, self_);
}

Object Callee::call_with_names(Values arguments, Handle names) const {
  return CallStack(arguments, names).call(callable_, self_);
}

PyObject* detail::kept_tuple(std::initializer_list<Key> names) {
  Object tuple = checked(PyTuple_New(std::ssize(names)));
  Py_ssize_t position = 0;
  for (const Key name : names) PyTuple_SET_ITEM(tuple.ptr(), position++, Py_NewRef(name.ptr()));
  return tuple.release().ptr();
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
