// A function's signature, written once as Python would write it:
//
//   "stop(self, *, drain_timeout: float = 5.0) -> None"
//
// Annotations stay texts. A default is None, True, False, a number, a quoted text, `()`, or a
// (dotted) name of the running module or the built-ins, which `()` after it calls: `frozenset()`.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/object.h"

namespace velkardune {

// The three pieces of "name: annotation = default"; absent ones are empty.
struct Declaration {
  std::string_view name;
  std::string_view annotation;
  std::string_view fallback;
};

Declaration parse_declaration(std::string_view text);

// The object that the text of a default stands for.
Object default_value(std::string_view text);

// What the functions of one module follow, chosen where the module is defined.
enum class Conventions {
  // Those of a Python function: a call's argument errors come in the interpreter's order, and the
  // doc text is the description alone, as a docstring would be.
  kPython,
  // Those of a declared interface: a missing required parameter is reported before a keyword
  // that has no place, and the doc text begins with the signature line.
  kDeclared,
};

// Sets those of the running module; its definition does so before the body runs.
void follow_conventions(Conventions conventions);

struct Parameter {
  Text name;        // Interned.
  Object fallback;  // Null when the parameter is required.
};

struct Signature {
  // `owner` is the class of a method, and empty otherwise.
  static Signature parse(std::string_view text, std::string_view owner);

  // Lays the arguments of a call out in `slots`, one for each parameter, as borrowed references.
  // A TypeError names the function and a parameter, never a value: values may be secrets. Which
  // of several faults is reported follows `conventions`.
  // A keyword names the parameter that the interpreter would find for it, which for a text subclass
  // may be decided by its own `__eq__`. Keywords that name no parameter go into the dictionary
  // `other_keywords`, unless that is null.
  void bind(std::span<PyObject* const> by_position, PyObject* const* by_keyword,
            Handle keyword_names, PyObject** slots, Handle other_keywords) const;

  Text name;
  Text qualified_name;
  std::vector<Parameter> parameters;  // Those that may come by position stand first.
  std::size_t positional_count = 0;
  Object rest_name;      // Of a `*rest` parameter, else null.
  Object keywords_name;  // Of a `**keywords` parameter, else null.
  Object annotations;
  Conventions conventions = Conventions::kPython;
};

}  // namespace velkardune
