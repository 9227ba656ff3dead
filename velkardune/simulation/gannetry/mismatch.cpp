/*
 * Turns a projection mismatch into the short texts that telemetry carries. The mismatch messages
 * are reduced to one reason code, and `tags_of` builds the dictionary of tags, drawing on
 * `version_of`, `fingerprint_of` and `shape_axes_of` to identify the projection. A projection that
 * is not a mapping raises no error for being so: each of those helpers has a fixed answer for it.
 * Nothing is kept between calls, but `tags_of` reads the module global `_PARENT_HOME`, which must
 * be set before it runs.
 */
#include "velkardune/simulation/gannetry/mismatch.h"

#include "common/common.h"
#include "common/digest.h"
#include "common/json.h"

namespace velkardune::gannetry {
namespace {

constexpr std::size_t kFingerprintLength = 16;
// The signature of `_bounded_text` in the module repeats this number as its default, so the two
// have to change together.
constexpr int kMaxTagLength = 96;

struct Clue {
  Key phrase;
  Key reason_code;
};

// The first phrase that is found decides.
constexpr Clue kClues[] = {
    {"not an object"_k, "invalid_projection"_k}, {"missing"_k, "invalid_projection"_k},
    {"market_id"_k, "market_era_mismatch"_k},    {"era_number"_k, "market_era_mismatch"_k},
    {"shape_key"_k, "shape_mismatch"_k},
};

Object tag_text(Handle value) {
  return bounded_text(value, to_object(kMaxTagLength));
}

Object entry_tag(Handle mapping, Handle key) {
  return tag_text(get(mapping, key, "unknown"_k));
}

// Only a list or tuple is read, so a bare text does not become one axis per character. Empty and
// non-text members are dropped: `["strike", "", 3]` gives `["strike"]`.
Object declared_axes(Handle shape_fields) {
  Object axes = list_of();
  if (!is_list_or_tuple(shape_fields)) return axes;
  for (const Object& field : elements_of(shape_fields)) {
    if (is_text(field) && truth(field)) append(axes, field);
  }
  return axes;
}

}  // namespace

// The messages are searched as one lower-case text, so the order of the clues decides, not that of
// the messages. "shape_key differs" followed by "era_number missing" gives `invalid_projection`,
// because "missing" is tried before either key. No messages at all give the fallback.
Key reason_code_of(Handle mismatches) {
  const auto lower_text = [](Handle mismatch) { return lower(text_form(mismatch)); };
  const Object text = join(" "_k, map_to_list(mismatches, lower_text));
  for (const auto& [phrase, reason_code] : kClues) {
    if (contains(text, phrase)) return reason_code;
  }
  return "projection_mismatch"_k;
}

Object tags_of(Handle data, Handle projection, Handle reason_code) {
  const Object shape_key = is_mapping(projection) ? get(projection, "shape_key"_k) : none();
  // Axis values come from the projection's own shape key, or from the caller's data when that key
  // is not a mapping.
  const Handle axis_values = is_mapping(shape_key) ? Handle(shape_key) : data;
  Object tags = dict_of({
      {"slot_id"_k, "simulation_data_contract_projection"_k},
      {"parent_home"_k, global("_PARENT_HOME"_k)},
      {"market_id"_k, entry_tag(data, "market_id"_k)},
      {"era_number"_k, entry_tag(data, "era_number"_k)},
      {"reason_code"_k, tag_text(reason_code)},
      {"projection_version"_k, version_of(projection)},
      {"projection_hash"_k, fingerprint_of(projection)},
      {"consumer"_k, "velkardune_sdk"_k},
      {"decision"_k, "mismatch"_k},
      {"surface"_k, "sdk_runtime"_k},
  });
  // An axis without a value still gets its tag, as "unknown".
  for (const Object& axis : elements_of(shape_axes_of(projection, shape_key))) {
    set_item(tags, axis, entry_tag(axis_values, axis));
  }
  return tags;
}

// Must list the same keys as the literal in `tags_of`; nothing checks one against the other.
Object fixed_tag_keys() {
  return tuple_of({"slot_id"_k, "parent_home"_k, "market_id"_k, "era_number"_k, "reason_code"_k,
                   "projection_version"_k, "projection_hash"_k, "consumer"_k, "decision"_k,
                   "surface"_k});
}

Object fingerprint_of(Handle projection) {
  if (!is_mapping(projection)) return "none"_k;
  // Going through `json_safe` first lets a projection with values foreign to JSON be hashed, by
  // their text forms.
  const std::string digest = sha256_hex(canonical_json(json_safe(projection), JsonStyle::kAscii));
  return to_object(std::string_view(digest).substr(0, kFingerprintLength));
}

Object version_of(Handle projection) {
  if (!is_mapping(projection)) return "none"_k;
  // The first truthy entry wins, so `{"projection_version": 0, "version": 3}` gives "3".
  for (const Key key : {"projection_version"_k, "version"_k, "schema_version"_k}) {
    const Object version = get(projection, key);
    if (truth(version)) return tag_text(version);
  }
  return "unspecified"_k;
}

Object shape_axes_of(Handle projection, Handle shape_key) {
  if (!is_mapping(projection)) return tuple_of();
  const Object declared = declared_axes(get(projection, "shape_fields"_k));
  // Declared axes take precedence; the keys of the shape key stand in only when none were
  // declared.
  if (truth(declared) || !is_mapping(shape_key)) return to_tuple(declared);
  return to_tuple(map_to_list(shape_key, text_form));
}

Object json_safe(Handle value) {
  if (is_mapping(value)) {
    const DepthGuard guard;
    Object safe = dict_of();
    for (const auto& [key, member] : items_of(value)) {
      const Object name = text_form(key);
      // Keys with the same text form share one entry and the later one stays: `{1: "a", "1": "b"}`
      // becomes `{"1": "b"}`.
      set_item(safe, name, json_safe(member));
    }
    return safe;
  }
  if (is_list_or_tuple(value)) {
    const DepthGuard guard;
    return map_to_list(value, json_safe);
  }
  const bool is_scalar = is_text(value) || is_integer(value) || is_float(value) || value.is_none();
  return is_scalar ? borrow(value) : text_form(value);
}

Object bounded_text(Handle value, Handle max_len) {
  constexpr std::string_view kDots = "...";
  Object text = text_form(value);
  if (compare(length(text), Py_LE, max_len)) return text;
  // The floor of three leaves room for the dots and keeps the prefix length from going negative.
  // With a limit of 96, a text of 100 characters keeps 93 and gains three dots; with a limit of 1,
  // it becomes just the dots.
  const Py_ssize_t bound = std::max<Py_ssize_t>(small_integer(max_len).value_or(0), kDots.size());
  return concat({text_prefix(text, bound - std::ssize(kDots)), kDots});
}

}  // namespace velkardune::gannetry
