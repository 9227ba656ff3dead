// C++ functions as Python functions: they bind as methods, pickle by reference and answer `inspect`
// and `help`. The doc text is the description, or under `Conventions::kDeclared` the signature
// with the description on the next line.
//
// The C++ function takes one `Handle` for each parameter, or all of them as `const Arguments&`. It
// returns nothing, or anything that makes a `Value`. A `**keywords` parameter arrives last, as a
// dictionary.
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "common/object.h"
#include "common/signature.h"

namespace velkardune {

// The arguments of one call, defaults filled in. The call holds them, whatever the caller lets go.
class Arguments {
 public:
  Arguments(const Signature& signature, std::size_t captured_count, PyObject* const* values,
            std::span<PyObject* const> rest)
      : signature_(&signature), captured_count_(captured_count), values_(values), rest_(rest) {}

  Handle operator[](Key name) const {
    PyObject* const* value = values_ + captured_count_;
    const Handle wanted = name;
    for (const Parameter& parameter : signature_->parameters) {
      if (parameter.name.is(wanted)) return *value;
      ++value;
    }
    throw std::logic_error("no such parameter");
  }

  // By position, counting what a closure captured first.
  Handle at(std::size_t index) const { return values_[index]; }
  // What a `*rest` parameter took.
  std::span<PyObject* const> rest() const { return rest_; }
  const Signature& signature() const { return *signature_; }

 private:
  const Signature* signature_;
  std::size_t captured_count_;
  PyObject* const* values_;
  std::span<PyObject* const> rest_;
};

// A C++ function behind the one type that the interpreter's calls arrive at.
struct Body {
  Object (*run)(const Arguments&);
  std::optional<std::size_t> handle_count;  // Nothing when it takes `Arguments`.
};

namespace detail {

template <class Result, class... Parameters>
constexpr std::size_t count_parameters(Result (* /*function*/)(Parameters...)) {
  return sizeof...(Parameters);
}

template <auto Function, class... Given>
Object result_of(const Given&... given) {
  if constexpr (std::is_void_v<decltype(Function(given...))>) {
    Function(given...);
    return none();
  } else {
    return to_object(Function(given...));
  }
}

template <auto Function, std::size_t... Index>
constexpr Body spread_body(std::index_sequence<Index...> /*indexes*/) {
  return {
      []([[maybe_unused]] const Arguments& args) { return result_of<Function>(args.at(Index)...); },
      sizeof...(Index)};
}

}  // namespace detail

template <auto Function>
constexpr Body body_of() {
  if constexpr (std::is_invocable_v<decltype(Function), const Arguments&>) {
    return {detail::result_of<Function, Arguments>, std::nullopt};
  } else {
    return detail::spread_body<Function>(
        std::make_index_sequence<detail::count_parameters(Function)>());
  }
}

// What all function objects of one C++ function share.
struct Definition {
  // `text` is the signature as written; the description may be empty.
  Definition(Signature parsed, Body native, std::string_view text,
             std::string_view description = {}, bool is_coroutine = false);

  Signature signature;
  Body body;
  Object attributes;  // `__name__`, `__doc__`, `__code__` and the like.
};

// `captured` values are handed to the body ahead of the caller's arguments.
Object make_function(std::shared_ptr<const Definition> definition, Values captured = {});

// The signature of a function that `make_function` made.
const Signature& signature_of(Handle function);

// The usual case: a function or method, with its signature as written and its description.
Object make_function(std::string_view owner, std::string_view signature, Body body,
                     std::string_view description, bool is_coroutine = false);

// A function made at run time, which keeps `captured` alive where the garbage collector sees it:
//
//   Object opted_out(Handle data_dir);
//   closure<opted_out>("opted_out()", {data_dir})
//
// The signature lists the caller's parameters only, and is read once for each C++ function.
template <auto Function>
Object closure(std::string_view signature, Values captured) {
  // Parsed on first use by any thread. Parsing makes objects, which can let another thread in to
  // parse too: the first definition made is kept, whole, and the other one freed.
  static const std::shared_ptr<const Definition>* kept = nullptr;
  if (kept == nullptr) {
    const auto* made = new auto(std::make_shared<const Definition>(
        Signature::parse(signature, "<locals>"), body_of<Function>(), signature));
    if (kept == nullptr) {
      kept = made;
    } else {
      delete made;
    }
  }
  return make_function(*kept, captured);
}

}  // namespace velkardune
