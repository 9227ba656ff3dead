// Recognises the retired names and module paths of the function library.
#include "common/common.h"
#include "common/surface_events.h"

namespace velkardune {
namespace {

constexpr Surface kTokens{"Obfuscation"_k, "obfuscation"_k, "tokens"_k};

constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kHexCharacters = "0123456789abcdefABCDEF";
constexpr std::string_view kFamilies[] = {"rotation", "reduction", "aggregation", "filtration"};

constexpr std::string_view kSourceTransform =
    "src.functions.rotations.virtualization.runtime_transform";
constexpr std::string_view kTransformPackage = "src.functions.transforms";
constexpr std::string_view kTransformSuffix =
    "functions.rotations.virtualization.runtime_transform";

bool is_six_hex(std::string_view text) {
  return text.size() == kSuffixLength &&
         text.find_first_not_of(kHexCharacters) == std::string_view::npos;
}

// What stands before a closing underscore and six hexadecimal digits, as every token has them.
std::optional<std::string_view> stem_of(std::string_view token) {
  if (token.size() <= kSuffixLength) return std::nullopt;
  const std::size_t underscore = token.size() - kSuffixLength - 1;
  if (token[underscore] != '_' || !is_six_hex(token.substr(underscore + 1))) return std::nullopt;
  return token.substr(0, underscore);
}

bool is_transform_stem(std::string_view stem) {
  int parts = 0;
  bool has_runtime = false;
  bool has_transform = false;
  for (std::size_t start = 0; start <= stem.size(); ++parts) {
    const std::string_view part = stem.substr(start, stem.find('_', start) - start);
    has_runtime = has_runtime || part == "runtime";
    has_transform = has_transform || part == "transform";
    start += part.size() + 1;
  }
  return parts >= 3 && has_runtime && has_transform;
}

bool is_transform_token(std::string_view token) {
  const auto stem = stem_of(token);
  return stem && is_transform_stem(*stem);
}

bool is_public_token(std::string_view token) {
  const auto stem = stem_of(token);
  return stem && (std::ranges::count(kFamilies, *stem) > 0 || is_transform_stem(*stem));
}

bool is_source_transform(std::string_view path) {
  return path == kSourceTransform;
}

bool is_transform_package(std::string_view path) {
  return path == kTransformPackage;
}

bool ends_at_transform(std::string_view path) {
  if (!path.ends_with(kTransformSuffix)) return false;
  path.remove_suffix(kTransformSuffix.size());
  return path.empty() || path.ends_with('.');
}

template <bool (*Rule)(std::string_view)>
bool text_where(Handle value) {
  return is_text(value) && Rule(*TextView(value));
}

template <bool (*Rule)(std::string_view)>
bool module_path_where(Handle module_path) {
  constexpr std::string_view kPackageFile = ".__init__";
  const TextView text(as_text(truthy_or(module_path, ""_k)));
  std::string_view path = *text;
  if (path.ends_with(kPackageFile)) path.remove_suffix(kPackageFile.size());
  return Rule(path);
}

bool holds_token(Handle value) {
  if (text_where<is_public_token>(value)) return true;
  if (is_plain_scalar(value)) return false;
  if (is_mapping(value)) {
    const DepthGuard guard;
    return any_in(items_of(value),
                  [](const auto& entry) { return holds_token(entry[0]) || holds_token(entry[1]); });
  }
  if (!is_list_or_tuple(value) && !PyAnySet_Check(value.ptr())) return false;
  const DepthGuard guard;
  return any_in(elements_of(value), holds_token);
}

bool contains_retired_token(Handle value, Handle depth) {
  const bool found = holds_token(value);
  if (!compare(depth, Py_EQ, 0)) return found;
  if (found) {
    kTokens.report_error({{"retired_token"_k, true}});
  } else {
    kTokens.report_success({{"retired_token"_k, false}});
  }
  return found;
}

void add_constants(const Module& module) {
  const auto parts_of = [](std::string_view path) {
    return to_tuple(callee(to_object(path), "split"_k)({"."_k}));
  };
  const Object families = list_of();
  for (const std::string_view family : kFamilies) append(families, family);

  module.set("_HEX_CHARS"_k, to_frozenset(to_object(kHexCharacters)));
  module.set("_RETIRED_FUNCTION_TOKEN_FAMILIES"_k, to_frozenset(families));
  module.set("_SOURCE_RUNTIME_TRANSFORM_PARTS"_k, parts_of(kSourceTransform));
  module.set("_RETIRED_TRANSFORM_PACKAGE_PARTS"_k, parts_of(kTransformPackage));
  module.set("_RUNTIME_TRANSFORM_SUFFIX_PARTS"_k, parts_of(kTransformSuffix));
}

}  // namespace

VELKARDUNE_MODULE(hobblestave, "Retired function tokens and module paths.") {
  module.import_from("collections.abc"_k, {"Mapping"_k});
  import_surface_events(module);
  add_constants(module);

  module.def<text_where<is_six_hex>>("_six_hex_suffix(value: object) -> bool");
  module.def<text_where<is_transform_token>>(
      "is_retired_runtime_transform_token_name(value: object) -> bool");
  module.def<text_where<is_public_token>>(
      "is_retired_public_function_token_name(value: object) -> bool");
  module.set("is_retired_function_token_name"_k, global("is_retired_public_function_token_name"_k));
  module.def<contains_retired_token>(
      "contains_retired_function_token(value: object, _depth: int = 0) -> bool",
      "Return whether a retired token stands anywhere in a JSON-like value, keys included.");
  module.def<module_path_where<is_source_transform>>(
      "is_retired_source_runtime_transform_module(module_path: object) -> bool");
  module.def<module_path_where<ends_at_transform>>(
      "is_retired_runtime_transform_module_path(module_path: object) -> bool");
  module.def<module_path_where<is_transform_package>>(
      "is_retired_transform_package_module_path(module_path: object) -> bool");

  module.set(
      "__all__"_k,
      list_of({"contains_retired_function_token", "is_retired_function_token_name",
               "is_retired_public_function_token_name", "is_retired_runtime_transform_module_path",
               "is_retired_runtime_transform_token_name",
               "is_retired_source_runtime_transform_module",
               "is_retired_transform_package_module_path"}));
}

}  // namespace velkardune
