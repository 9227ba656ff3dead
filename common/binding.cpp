// Matching a call to a signature. Of several faults, a Python function reports the first keyword
// that has no place, then too many positional arguments, then every missing positional argument,
// then every missing keyword-only one. A declared interface reports too many positional
// arguments, then its first missing parameter, then the first keyword that has no place.
#include "common/containers.h"
#include "common/convert.h"
#include "common/error.h"
#include "common/signature.h"
#include "common/text.h"

namespace velkardune {
namespace {

[[noreturn]] void refuse(const Signature& signature, const Text& reason) {
  raise(PyExc_TypeError, concat({signature.qualified_name, "() ", reason}));
}

// The index of the parameter that the text `keyword` names, or the number of parameters. As in the
// interpreter, identity comes first, then equality with the keyword on the left, in the order of
// the declaration: a text subclass may answer with its own `__eq__`, whose errors pass. Keywords
// are nearly always interned and in the order of the declaration, so `expected` is tried first.
std::size_t index_of(std::span<const Parameter> parameters, Handle keyword, std::size_t expected) {
  if (expected < parameters.size() && parameters[expected].name.is(keyword)) return expected;
  auto found = std::ranges::find_if(parameters, [&](auto& each) { return each.name.is(keyword); });
  if (found == parameters.end()) {
    found = std::ranges::find_if(parameters, [&](auto& each) { return equal(keyword, each.name); });
  }
  return static_cast<std::size_t>(found - parameters.begin());
}

// How many keyword-only parameters have a value, as the interpreter counts them.
std::size_t keyword_only_given(const Signature& signature, PyObject* const* slots) {
  std::size_t given = 0;
  for (std::size_t index = signature.positional_count; index < signature.parameters.size();
       ++index) {
    given += slots[index] != nullptr ? 1 : 0;
  }
  return given;
}

[[noreturn]] void refuse_surplus(const Signature& signature, std::size_t given,
                                 PyObject* const* slots) {
  const std::size_t most = signature.positional_count;
  std::size_t least = 0;
  while (least < most && !signature.parameters[least].fallback) ++least;

  const Text expected = least == most ? concat({most}) : concat({"from ", least, " to ", most});
  const std::size_t keyword_only = keyword_only_given(signature, slots);
  const Text also =
      keyword_only == 0
          ? ""_k
          : concat({" positional argument", given == 1 ? "" : "s", " (and ", keyword_only,
                    " keyword-only argument", keyword_only == 1 ? ")" : "s)"});
  refuse(signature, concat({"takes ", expected, " positional argument",
                            least == 1 && most == 1 ? "" : "s", " but ", given, also,
                            given == 1 && keyword_only == 0 ? " was given" : " were given"}));
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
Text listed(Handle names) {
  const Py_ssize_t count = length(names);
  if (count == 1) return text_form(item(names, 0));
  const Text last = text_form(item(names, count - 1));
  checked(PyList_SetSlice(names.ptr(), count - 1, count, nullptr));
  return concat({join(", "_k, names), count == 2 ? " and " : ", and ", last});
}

// `first` is the first required parameter without a value. A Python function names every missing
// one of its kind, positional or keyword-only; a declared interface names `first` alone.
[[noreturn]] void refuse_missing(const Signature& signature, PyObject* const* slots,
                                 std::size_t first) {
  const bool positional = first < signature.positional_count;
  const std::size_t end = positional ? signature.positional_count : signature.parameters.size();
  const Object names = list_of();
  for (std::size_t index = first; index < end; ++index) {
    const Parameter& parameter = signature.parameters[index];
    if (slots[index] == nullptr && !parameter.fallback) append(names, repr_form(parameter.name));
    if (signature.conventions == Conventions::kDeclared) break;
  }
  const Py_ssize_t count = length(names);
  refuse(signature,
         concat({"missing ", count, " required ", positional ? "positional" : "keyword-only",
                 " argument", count == 1 ? ": " : "s: ", listed(names)}));
}

// `known` tells whether the keyword names a parameter, one that has a value already.
[[noreturn]] void refuse_keyword(const Signature& signature, Handle keyword, bool known) {
  if (!is_text(keyword)) refuse(signature, "keywords must be strings"_k);
  refuse(signature, concat({known ? "got multiple values for argument '"
                                  : "got an unexpected keyword argument '",
                            text_form(keyword), "'"}));
}

}  // namespace

void Signature::bind(std::span<PyObject* const> by_position, PyObject* const* by_keyword,
                     Handle keyword_names, PyObject** slots, Handle other_keywords) const {
  const bool declared = conventions == Conventions::kDeclared;
  const std::size_t count = parameters.size();
  const std::size_t filled = std::min(by_position.size(), positional_count);
  for (std::size_t index = 0; index < count; ++index) {
    slots[index] = index < filled ? by_position[index] : nullptr;
  }

  // A Python function stops at the first keyword without a place, before the `__eq__` of any later
  // one runs; a declared interface goes on, to learn what is missing.
  Handle misplaced;
  bool misplaced_known = false;
  std::size_t expected = filled;
  const Py_ssize_t keyword_count = keyword_names ? PyTuple_GET_SIZE(keyword_names.ptr()) : 0;
  for (Py_ssize_t position = 0; position < keyword_count; ++position) {
    const Handle keyword = PyTuple_GET_ITEM(keyword_names.ptr(), position);
    const bool text = is_text(keyword);
    const std::size_t index = text ? index_of(parameters, keyword, expected) : count;
    if (index < count && slots[index] == nullptr) {
      slots[index] = by_keyword[position];
      expected = index + 1;
    } else if (index == count && other_keywords && text) {
      set_item(other_keywords, keyword, by_keyword[position]);
    } else if (!declared) {
      refuse_keyword(*this, keyword, index < count);
    } else if (!misplaced) {
      misplaced = keyword;
      misplaced_known = index < count;
    }
  }
  if (by_position.size() > positional_count && !rest_name) {
    refuse_surplus(*this, by_position.size(), slots);
  }

  for (std::size_t index = filled; index < count; ++index) {
    if (slots[index] == nullptr) slots[index] = parameters[index].fallback.ptr();
    if (slots[index] == nullptr) refuse_missing(*this, slots, index);
  }
  if (misplaced) refuse_keyword(*this, misplaced, misplaced_known);
}

}  // namespace velkardune
