#include "common/function.h"

#include <structmember.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/call.h"
#include "common/containers.h"
#include "common/depth.h"
#include "common/imports.h"
#include "common/native_type.h"
#include "common/text.h"

namespace velkardune {
namespace {

constexpr std::size_t kMaxValues = 40;  // Captured values and parameters together.

// How many calls of our functions are under way on this thread. The interpreter's own count does
// not stop a circle of them under a raised recursion limit, and the C stack would end first.
thread_local int native_depth = 0;

struct Function {
  void references(const auto& visit) {
    visit(attributes);
    visit(captured);
  }

  vectorcallfunc entry;
  PyObject* weak_references;
  Object attributes;
  Object captured;  // A tuple.
  std::size_t captured_count;
  std::shared_ptr<const Definition> definition;
};

PyTypeObject* define_function_type();
using FunctionType = NativeType<Function, define_function_type>;

Object run(const Function& function, std::span<PyObject* const> by_position, Handle keyword_names) {
  const Signature& signature = function.definition->signature;
  const auto body = function.definition->body.run;
  const std::size_t captured = function.captured_count;
  if (!keyword_names && captured == 0 && by_position.size() == signature.positional_count &&
      by_position.size() == signature.parameters.size() && !signature.keywords_name) {
    return body(Arguments(signature, 0, by_position.data(), {}));
  }

  std::array<PyObject*, kMaxValues> values;
  if (captured > 0) {
    if (!function.captured) raise(PyExc_ReferenceError, "the closure has been collected");
    std::copy_n(PySequence_Fast_ITEMS(function.captured.ptr()), captured, values.begin());
  }
  const Object other_keywords = signature.keywords_name ? dict_of() : Object();
  if (other_keywords) values[captured + signature.parameters.size()] = other_keywords.ptr();
  signature.bind(by_position, by_position.data() + by_position.size(), keyword_names,
                 values.data() + captured, other_keywords);
  const auto rest = by_position.subspan(std::min(by_position.size(), signature.positional_count));
  return body(Arguments(signature, captured, values.data(), rest));
}

// What a call owns for its length, as a Python frame does: the function, the keyword names' tuple
// and every argument (self, the values by position and by keyword), in an array of its own. The
// caller need not hold them: `functools.partial` and `staticmethod` lend theirs, a partial called
// with nothing even its own tuple's array, and Python code run inside the call, such as a keyword's
// `__eq__`, a value's conversion or a callback, may make it let go of any of them. The room for a
// long call is plain heap memory, not an object: making one could run a collection, and so a
// `__del__`, before anything is held. `Inline` is how many arguments it holds in place.
template <std::size_t Inline>
class HeldCall {
 public:
  HeldCall(PyObject* function, std::span<PyObject* const> arguments, PyObject* keyword_names)
      : function_(Py_NewRef(function)),
        keyword_names_(Py_XNewRef(keyword_names)),
        count_(arguments.size()),
        spilled_(count_ > Inline ? std::make_unique_for_overwrite<PyObject*[]>(count_) : nullptr) {
    // A lambda, for the inline form: the name alone is the exported function, one call for each.
    std::ranges::transform(arguments, held(),
                           [](PyObject* argument) { return Py_NewRef(argument); });
  }
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;
  // Letting go can run a `__del__`, as the end of a Python frame does.
  ~HeldCall() {
    for (PyObject* argument : std::span(held(), count_)) Py_DECREF(argument);
    Py_XDECREF(keyword_names_);
    Py_DECREF(function_);
  }

  // The vectorcall protocol's arguments, laid out as the caller laid them out.
  PyObject* const* arguments() { return held(); }

 private:
  PyObject** held() { return spilled_ ? spilled_.get() : inline_.data(); }

  PyObject* function_;
  PyObject* keyword_names_;
  std::size_t count_;
  std::array<PyObject*, Inline> inline_;
  std::unique_ptr<PyObject*[]> spilled_;
};

// Runs `body` for the interpreter as one call of ours, of `function` with the vectorcall
// protocol's arguments: those by position, then the values of `keyword_names`. `body` is given
// the call's own copy of `arguments`, which holds `Inline` of them in place.
template <std::size_t Inline, class Body>
PyObject* guarded(PyObject* function, std::span<PyObject* const> arguments, PyObject* keyword_names,
                  const Body& body) {
  // Native functions can be made to call each other in a circle, with no Python frame to count.
  if (native_depth >= kMaxDepth) {
    PyErr_SetString(PyExc_RecursionError,
                    "maximum recursion depth exceeded while calling a Python object");
    return nullptr;
  }
  if (Py_EnterRecursiveCall(" while calling a Python object") != 0) return nullptr;
  ++native_depth;
  PyObject* result = for_interpreter([&] {
    HeldCall<Inline> held(function, arguments, keyword_names);
    return body(held.arguments());
  });
  --native_depth;
  Py_LeaveRecursiveCall();
  return result;
}

PyObject* enter(PyObject* self, PyObject* const* arguments, std::size_t count, PyObject* keywords) {
  const auto by_position = static_cast<std::size_t>(PyVectorcall_NARGS(count));
  const auto by_keyword = keywords != nullptr ? PyTuple_GET_SIZE(keywords) : 0;
  // In place, as many arguments as a signature may have parameters: only `*rest` and `**keywords`
  // take more.
  return guarded<kMaxValues>(
      self, std::span(arguments, by_position + static_cast<std::size_t>(by_keyword)), keywords,
      [&](PyObject* const* held) {
        return run(FunctionType::state(self), std::span(held, by_position), keywords);
      });
}

// For a function that captured nothing and takes `Count` parameters, all by position, such as a
// property's getter or most methods: a call that gives each of them by position goes straight to
// the body.
template <std::size_t Count>
PyObject* enter_exactly(PyObject* self, PyObject* const* arguments, std::size_t count,
                        PyObject* keywords) {
  if (PyVectorcall_NARGS(count) != Count || keywords != nullptr) {
    return enter(self, arguments, count, keywords);
  }
  const Definition& definition = *FunctionType::state(self).definition;
  return guarded<Count>(self, std::span(arguments, Count), nullptr, [&](PyObject* const* held) {
    return definition.body.run(Arguments(definition.signature, 0, held, {}));
  });
}

// The entry that serves the function's calls.
vectorcallfunc entry_of(const Signature& signature, std::size_t captured_count) {
  static constexpr std::array<vectorcallfunc, 5> kEntryByCount{
      enter, enter_exactly<1>, enter_exactly<2>, enter_exactly<3>, enter_exactly<4>};
  const std::size_t parameters = signature.parameters.size();
  const bool by_position = captured_count == 0 && parameters == signature.positional_count &&
                           !signature.rest_name && !signature.keywords_name;
  return by_position && parameters < kEntryByCount.size() ? kEntryByCount[parameters] : enter;
}

PyObject* bind_to(PyObject* self, PyObject* instance, PyObject* /*owner*/) {
  if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, instance);
}

PyObject* describe(PyObject* self) {
  const Handle name = FunctionType::state(self).definition->signature.qualified_name;
  return PyUnicode_FromFormat("<function %U at %p>", name.ptr(), self);
}

// A text from `__reduce__` asks for pickling by reference.
PyObject* reduce(PyObject* self, PyObject* /*unused*/) {
  return PyObject_GetAttrString(self, "__qualname__");
}

PyTypeObject* define_function_type() {
  using Instance = FunctionType::Instance;
  static PyMemberDef members[] = {
      {"__vectorcalloffset__", T_PYSSIZET, offsetof(Instance, state.entry), READONLY, nullptr},
      {"__weaklistoffset__", T_PYSSIZET, offsetof(Instance, state.weak_references), READONLY,
       nullptr},
      {"__dictoffset__", T_PYSSIZET, offsetof(Instance, state.attributes), READONLY, nullptr},
      {}};
  static PyMethodDef methods[] = {{"__reduce__", reduce, METH_NOARGS, nullptr}, {}};
  return FunctionType::define(
      "velkardune.function",
      {type_slot(Py_tp_call, PyVectorcall_Call), type_slot(Py_tp_descr_get, bind_to),
       type_slot(Py_tp_repr, describe), type_slot(Py_tp_members, members),
       type_slot(Py_tp_methods, methods)},
      Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR);
}

// A code object without code: `inspect` reads the parameters and the coroutine flag from it.
Object describing_code(const Signature& signature, bool is_coroutine) {
  const Object names = list_of();
  for (const Parameter& parameter : signature.parameters) append(names, parameter.name);
  if (signature.rest_name) append(names, signature.rest_name);
  if (signature.keywords_name) append(names, signature.keywords_name);
  const int flags = CO_OPTIMIZED | CO_NEWLOCALS | (signature.rest_name ? CO_VARARGS : 0) |
                    (signature.keywords_name ? CO_VARKEYWORDS : 0) |
                    (is_coroutine ? CO_COROUTINE : 0);

  const Object empty = checked(reinterpret_cast<PyObject*>(PyCode_NewEmpty("<native>", "", 0)));
  return callee(empty, "replace"_k)(
      {{"co_name"_k, signature.name},
       {"co_qualname"_k, signature.qualified_name},
       {"co_flags"_k, flags},
       {"co_argcount"_k, signature.positional_count},
       {"co_kwonlyargcount"_k, signature.parameters.size() - signature.positional_count},
       {"co_nlocals"_k, length(names)},
       {"co_varnames"_k, to_tuple(names)}});
}

// A declared interface heads its doc text with the signature; a Python function has its docstring,
// or None.
Object doc_text(const Signature& signature, std::string_view text, std::string_view description) {
  if (signature.conventions == Conventions::kPython) {
    return description.empty() ? none() : to_object(description);
  }
  return description.empty() ? to_object(text) : concat({text, "\n", description});
}

Object describing_attributes(const Signature& signature, Handle doc, bool is_coroutine) {
  const Object defaults = list_of();
  const Object keyword_defaults = dict_of();
  for (std::size_t index = 0; index < signature.parameters.size(); ++index) {
    const auto& [name, fallback] = signature.parameters[index];
    if (fallback && index < signature.positional_count) append(defaults, fallback);
    if (fallback && index >= signature.positional_count) set_item(keyword_defaults, name, fallback);
  }
  return dict_of({{"__name__"_k, signature.name},
                  {"__qualname__"_k, signature.qualified_name},
                  {"__module__"_k, global("__name__"_k)},
                  {"__doc__"_k, doc},
                  {"__annotations__"_k, signature.annotations},
                  {"__defaults__"_k, truthy_or(to_tuple(defaults), Py_None)},
                  {"__kwdefaults__"_k, truthy_or(keyword_defaults, Py_None)},
                  {"__globals__"_k, globals()},
                  {"__code__"_k, describing_code(signature, is_coroutine)}});
}

}  // namespace

Definition::Definition(Signature parsed, Body native, std::string_view text,
                       std::string_view description, bool is_coroutine)
    : signature(std::move(parsed)),
      body(native),
      attributes(
          describing_attributes(signature, doc_text(signature, text, description), is_coroutine)) {}

Object make_function(std::shared_ptr<const Definition> definition, Values captured) {
  const std::size_t value_count = captured.size() + definition->signature.parameters.size() +
                                  (definition->signature.keywords_name ? 1 : 0);
  if (value_count > kMaxValues ||
      definition->body.handle_count.value_or(value_count) != value_count) {
    raise(PyExc_SystemError,
          concat({definition->signature.qualified_name, ": the signature does not fit the body"}));
  }
  const vectorcallfunc entry = entry_of(definition->signature, captured.size());
  return FunctionType::create({.entry = entry,
                               .weak_references = nullptr,
                               .attributes = to_dict(definition->attributes),
                               .captured = tuple_of(captured),
                               .captured_count = captured.size(),
                               .definition = std::move(definition)});
}

const Signature& signature_of(Handle function) {
  return FunctionType::state(function).definition->signature;
}

Object make_function(std::string_view owner, std::string_view signature, Body body,
                     std::string_view description, bool is_coroutine) {
  return make_function(std::make_shared<const Definition>(Signature::parse(signature, owner), body,
                                                          signature, description, is_coroutine));
}

}  // namespace velkardune
