// A module's entry point and body:
//
//   VELKARDUNE_MODULE(spindlecote, "Universe names.") {
//     module.def<normalise>("_normalize_spindlecote(value: object) -> str");
//   }
//
// The operations then reach the module's names as its Python code would, when they run: values
// with `global`, and the module's own functions with `by_name`.
//
// A module follows the conventions of a Python module unless its definition names others:
//
//   VELKARDUNE_MODULE(capture, "Adapters.", Conventions::kDeclared) { ... }
//
// The body runs once, in one interpreter of the process. If it throws, the import fails with that
// error and a later import starts again. Every library has its own copy of `common/`, so "the
// running module" is always the one that the code was linked into.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/class.h"
#include "common/function.h"
#include "common/imports.h"
#include "common/object.h"

namespace velkardune {

namespace detail {

// The function object that `Module::def` made of one C++ function, kept with the name it has.
struct OwnFunction {
  void bind(Handle function, Handle name);

  PyObject* object = nullptr;  // Owned, so that no other object can come to have its address.
  PyObject* name = nullptr;
  const Signature* signature = nullptr;
};

template <auto Function>
constinit OwnFunction own_function{};

// What the name holds when that is another object than the module's own function, else a null
// object.
Object replacement_of(const OwnFunction& own);

// When the name holds another object than the module's own function, calls that object as Python
// code would: positional parameters by position, then what a `*rest` parameter takes, then
// keyword-only ones by keyword, leaving null values out. Otherwise returns a null object, with the
// defaults of the left-out parameters put in their places for the C++ to run.
Object call_unless_own(const OwnFunction& own, std::span<PyObject*> values);

template <auto Function>
constexpr bool kTakesArguments = std::is_invocable_v<decltype(Function), const Arguments&>;

template <auto Function, std::size_t Count>
Object call_by_name(std::span<const Handle> given) {
  std::array<PyObject*, Count> values{};
  for (std::size_t index = 0; index < given.size(); ++index) values[index] = given[index].ptr();
  const OwnFunction& own = own_function<Function>;
  if (Object replaced = call_unless_own(own, values)) return replaced;
  if constexpr (kTakesArguments<Function>) {
    const auto rest = std::span<PyObject* const>(values).subspan(own.signature->parameters.size());
    return result_of<Function, Arguments>(Arguments(*own.signature, 0, values.data(), rest));
  } else {
    return [&]<std::size_t... Index>(std::index_sequence<Index...> /*indexes*/) {
      return result_of<Function>(Handle(values[Index])...);
    }(std::make_index_sequence<Count>());
  }
}

// As many values as the C++ function takes; one that takes `Arguments` gets those given.
template <auto Function, std::size_t Given>
constexpr std::size_t value_count() {
  if constexpr (kTakesArguments<Function>) {
    return Given;
  } else {
    static_assert(Given <= count_parameters(Function), "more values than parameters");
    return count_parameters(Function);
  }
}

}  // namespace detail

// Calls one of the module's own functions the way its Python code would: by the name in the
// module's namespace at the time of the call, so that a host may replace it.
//
//   by_name<finite_number>({value})   // `_number(value)`
//
// The values come in the order of the declared parameters, those of a `*rest` parameter last; the
// braces evaluate them from left to right. A null value leaves its parameter out, and so does the
// end of the list, for a function that takes `Handle`s. While the name holds the function that
// `Module::def` made of `Function`, the C++ runs at once, with no arguments to bind.
template <auto Function, std::size_t Given>
Object by_name(const Handle (&values)[Given]) {
  return detail::call_by_name<Function, detail::value_count<Function, Given>()>(values);
}

template <auto Function>
Object by_name() {
  return detail::call_by_name<Function, detail::value_count<Function, 0>()>({});
}

// `by_name<Function>(values)`, where `own()` does the work of the module's own function in
// another way with the same outcome; the name is read once, as for any call by name.
template <auto Function, std::size_t Given, class Own>
Object by_name_or(const Handle (&values)[Given], const Own& own) {
  std::array<PyObject*, detail::value_count<Function, Given>()> slots{};
  std::ranges::transform(values, slots.begin(), [](Handle value) { return value.ptr(); });
  if (Object replaced = detail::call_unless_own(detail::own_function<Function>, slots)) {
    return replaced;
  }
  return own();
}

// What a host has bound in place of one of the module's own functions, or a null object while its
// name still holds the function: for a call that `by_name` does not make, such as one that passes a
// parameter by keyword, or work that the module then does in another way with the same outcome.
template <auto Function>
Object replacement_of() {
  return detail::replacement_of(detail::own_function<Function>);
}

// What a module body does: each operation binds names in the module, where `global` finds them.
class Module {
 public:
  explicit Module(Handle names) : names_(names) {}

  // `import package.name as name`.
  void import(Key module) const;
  // `from module import names...`.
  void import_from(Key module, std::initializer_list<Key> names) const;

  void set(Handle name, const Value& value) const;
  void add(const Class& description) const;

  // Other operations reach it with `by_name<Function>`.
  template <auto Function>
  void def(std::string_view signature, std::string_view description = {}) const {
    const Object function = make_function({}, signature, body_of<Function>(), description);
    detail::own_function<Function>.bind(function, add_named(function));
  }

 private:
  // Returns the name, interned.
  Object add_named(Handle object) const;

  Handle names_;
};

namespace detail {
PyObject* define_module(const char* name, void (*body)(const Module&), const char* doc,
                        Conventions conventions = Conventions::kPython);
}

}  // namespace velkardune

#define VELKARDUNE_MODULE(name, ...)                                             \
  static void module_body(const ::velkardune::Module& module);                   \
  PyMODINIT_FUNC PyInit_##name() {                                               \
    return ::velkardune::detail::define_module(#name, module_body, __VA_ARGS__); \
  }                                                                              \
  static void module_body(const ::velkardune::Module& module)
