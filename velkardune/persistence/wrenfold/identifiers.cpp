#include "velkardune/persistence/wrenfold/identifiers.h"

#include "common/digest.h"
#include "common/json.h"
#include "velkardune/persistence/wrenfold/constants.h"

namespace velkardune::wrenfold {
namespace {

// RFC 4122, section 4.3.
std::string uuid5(std::string_view name_space, std::string_view name) {
  std::string message;
  message.reserve(name_space.size() + name.size());
  auto hash = sha1(message.append(name_space).append(name));
  hash[6] = (hash[6] & 0x0F) | 0x50;  // The version.
  hash[8] = (hash[8] & 0x3F) | 0x80;  // The variant.

  const std::string digits = to_hex(std::span(hash).first(16));
  std::string text = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  auto digit = digits.begin();
  for (char& place : text) {
    if (place == 'x') place = *digit++;
  }
  return text;
}

Object id_of_arguments(const Arguments& args) {
  const Object parts = list_of();
  for (const Handle part : args.rest()) append(parts, part);
  return stable_source_id(parts);
}

}  // namespace

Object stable_source_id(Handle parts) {
  const Object name = join("\x1F"_k, map_to_list(parts, text_form));
  const Object name_space = attr(global(kEventIdNamespace), "bytes"_k);
  if (!is_bytes(name_space)) raise(PyExc_TypeError, "the event id namespace must be a UUID");
  return to_object(uuid5(bytes_view(name_space), utf8(name)));
}

Object graph_identity(Handle graph) {
  return to_object(sha256_hex(canonical_json(graph, JsonStyle::kStrictUtf8)));
}

Object text_digest(Handle value) {
  return to_object(sha256_hex(utf8(text_form(value))));
}

void add_identifiers(const Module& module) {
  module.def<graph_identity>("graph_identity(graph: Mapping[str, Any]) -> str");
  module.def<id_of_arguments>(
      "stable_source_id(*parts: object) -> str",
      "Return a bounded stable UUID for one caller-declared semantic source.");
}

}  // namespace velkardune::wrenfold
