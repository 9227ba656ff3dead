#include "velkardune/persistence/wrenfold/identifiers.h"

#include "common/digest.h"
#include "common/json.h"
#include "velkardune/persistence/wrenfold/constants.h"

namespace velkardune::wrenfold {
namespace {

constexpr char kUnitSeparator = '\x1F';

// RFC 4122, section 4.3: `message` is the bytes of the namespace, followed by the name.
Object uuid5(std::string_view message) {
  auto hash = sha1(message);
  hash[6] = (hash[6] & 0x0F) | 0x50;  // The version.
  hash[8] = (hash[8] & 0x3F) | 0x80;  // The variant.

  std::string text = to_hex(std::span(hash).first(16));
  for (const std::size_t position : {8U, 13U, 18U, 23U}) text.insert(position, 1, '-');
  return to_object(text);
}

// `TextView` lets them pass, each as three bytes that start with 0xED. Strict encoding raises.
void refuse_lone_surrogates(std::string_view text) {
  if (text.find('\xED') != std::string_view::npos) utf8(to_object(text));
}

Object id_of(std::span<PyObject* const> parts) {
  const Object name_space = attr(global(kEventIdNamespace), "bytes"_k);
  if (!is_bytes(name_space)) raise(PyExc_TypeError, "the event id namespace must be a UUID");

  std::string message;
  message.reserve(256);
  const std::size_t name_start = message.append(bytes_view(name_space)).size();
  for (const Handle part : parts) {
    message += *TextView(text_form(part));
    message += kUnitSeparator;
  }
  if (!parts.empty()) message.pop_back();
  refuse_lone_surrogates(std::string_view(message).substr(name_start));
  return uuid5(message);
}

}  // namespace

Object stable_source_id(const Arguments& args) {
  return id_of(args.rest());
}

Object graph_identity(Handle graph) {
  return to_object(sha256_hex(canonical_json(graph, JsonStyle::kStrictUtf8)));
}

Object text_digest(Handle value) {
  return to_object(sha256_hex(utf8(text_form(value))));
}

void add_identifiers(const Module& module) {
  module.def<graph_identity>("graph_identity(graph: Mapping[str, Any]) -> str");
  module.def<stable_source_id>(
      "stable_source_id(*parts: object) -> str",
      "Return a bounded stable UUID for one caller-declared semantic source.");
}

}  // namespace velkardune::wrenfold
