#include "common/signature.h"

#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"
#include "common/text.h"

namespace velkardune {
namespace {

constexpr auto kNowhere = std::string_view::npos;

// Every library has its own copy of `common/`, and so its own conventions.
Conventions running_conventions = Conventions::kPython;

std::string_view trimmed(std::string_view text) {
  while (text.starts_with(' ')) text.remove_prefix(1);
  while (text.ends_with(' ')) text.remove_suffix(1);
  return text;
}

// Takes from `text` what stands before the first `separator` outside brackets, and the separator.
std::string_view take_until(std::string_view& text, char separator) {
  int depth = 0;
  std::size_t end = 0;
  for (; end < text.size() && (depth > 0 || text[end] != separator); ++end) {
    if (text[end] == '(' || text[end] == '[') ++depth;
    if (text[end] == ')' || text[end] == ']') --depth;
  }
  const std::string_view taken = trimmed(text.substr(0, end));
  text = trimmed(text.substr(std::min(end + 1, text.size())));
  return taken;
}

// None, True and False are among the built-ins.
Object named_object(std::string_view path) {
  const Object first = to_object(take_until(path, '.'));
  Object found = find_item(PyEval_GetBuiltins(), first);
  if (!found) found = global(first);
  while (!path.empty()) found = attr(found, to_object(take_until(path, '.')));
  return found;
}

void add_parameter(Signature& signature, const Declaration& declared, bool& keyword_only) {
  if (declared.name.starts_with("**")) {
    signature.keywords_name = interned(declared.name.substr(2));
    return;
  }
  const bool is_rest = declared.name.starts_with('*');
  keyword_only = keyword_only || is_rest;
  if (declared.name == "*") return;

  Text name = interned(declared.name.substr(is_rest ? 1 : 0));
  if (!declared.annotation.empty()) set_item(signature.annotations, name, declared.annotation);
  if (is_rest) {
    signature.rest_name = std::move(name);
    return;
  }
  Object fallback = declared.fallback.empty() ? Object() : default_value(declared.fallback);
  signature.parameters.push_back({std::move(name), std::move(fallback)});
  if (!keyword_only) ++signature.positional_count;
}

}  // namespace

void follow_conventions(Conventions conventions) {
  running_conventions = conventions;
}

Declaration parse_declaration(std::string_view text) {
  std::string_view annotated = take_until(text, '=');
  const std::string_view name = take_until(annotated, ':');
  return {name, annotated, text};
}

Object default_value(std::string_view text) {
  if (text == "()") return tuple_of();
  if (text.ends_with("()")) return callee(named_object(text.substr(0, text.size() - 2)))();
  if (text.starts_with('"') || text.starts_with('\'')) {
    return to_object(text.substr(1, text.size() - 2));
  }
  if (text.find_first_not_of("-0123456789") == kNowhere) return integer_form(to_object(text));
  if (text.find_first_not_of("-0123456789.") == kNowhere) return float_form(to_object(text));
  return named_object(text);
}

Signature Signature::parse(std::string_view text, std::string_view owner) {
  Signature signature;
  signature.name = interned(take_until(text, '('));
  signature.qualified_name = owner.empty() ? signature.name : concat({owner, ".", signature.name});
  signature.annotations = dict_of();
  signature.conventions = running_conventions;

  bool keyword_only = false;
  for (std::string_view list = take_until(text, ')'); !list.empty();) {
    add_parameter(signature, parse_declaration(take_until(list, ',')), keyword_only);
  }
  if (text.starts_with("->")) set_item(signature.annotations, "return"_k, trimmed(text.substr(2)));
  return signature;
}

}  // namespace velkardune
