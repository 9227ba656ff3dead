// The central answer as decoded from JSON: its members, and the text under which it is cached.
#include "common/json.h"
#include "velkardune/submissions/earnings/earnings.h"

namespace velkardune::earnings {

void require_object(Handle answer) {
  if (!is_mapping(answer)) {
    raise(callee(global(kError))({"central earnings response is not an object"}));
  }
}

Object optional_text(Handle value) {
  return value.is_none() ? none() : truthy_or(text_form(value), Py_None);
}

Object optional_text_at(Handle mapping, Key name) {
  return optional_text(get(mapping, name));
}

Object object_at(Handle mapping, Key name) {
  const Object member = get(mapping, name);
  return is_mapping(member) ? member : dict_of();
}

Object array_at(Handle mapping, Key name) {
  const Object member = get(mapping, name);
  return is_sequence(member) && !is_text(member) && !is_bytes(member) ? member : tuple_of();
}

Object cache_text(Handle answer) {
  return canonical_text(answer, JsonStyle::kAscii);
}

}  // namespace velkardune::earnings
