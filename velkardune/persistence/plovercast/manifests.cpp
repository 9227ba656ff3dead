// The signed receipt-trust manifests that are shipped as local files: one pair, or an archive of
// them in two directories. Checking a signature is the trust store's business.
#include <string>

#include "common/json.h"
#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

constexpr Key kVersion = "manifest_version"_k;
constexpr int kSignatureBytes = 64;

constinit Library attrgetter{"operator"_k, "attrgetter"_k};

bool is_integer_from(Handle value, int least) {
  return is_integer(value) && !is_boolean(value) && compare(value, Py_GE, least);
}

Object name_of(Handle path) {
  return attr(path, "name"_k);
}

Object artifact_path(Handle data_dir, Handle setting_name) {
  const Object configured = setting(setting_name);
  return path_below(data_dir, is_blank(configured)
                                  ? item(global("_RECEIPT_TRUST_DEFAULT_ARTIFACTS"_k), setting_name)
                                  : text_form(configured));
}

Object read_b64url(Handle path, Handle expected_bytes) {
  const auto refusal = [&](const char* reason) {
    return concat({"contributor receipt trust artifact ", text_form(name_of(path)), reason});
  };
  Object decoded;
  try {
    // A replaced `read_text` may hand back anything, so the padding is added with Python's `+`:
    // bytes meet its TypeError, which passes through, being no refusal of the file.
    const Object text = strip(callee(path, "read_text"_k)({{"encoding"_k, "ascii"_k}}));
    const std::string padding(static_cast<std::size_t>((4 - length(text) % 4) % 4), '=');
    decoded = callee(global("base64"_k), "urlsafe_b64decode"_k)({add(text, padding)});
  } catch (const Error& error) {
    const Except handling(error, {PyExc_OSError, PyExc_ValueError});
    fail_from(error.exception(), refusal(" is unreadable"));
  }
  if (compare(length(decoded), Py_NE, expected_bytes)) fail(refusal(" has invalid length"));
  return decoded;
}

Object read_artifact(Handle manifest_path, Handle signature_path) {
  Object content;
  Object version;
  try {
    content = callee(manifest_path, "read_bytes"_k)();
    version = item(parse_json(content), kVersion);
  } catch (const Error& error) {
    const Except handling(error, {PyExc_OSError, PyExc_UnicodeError, PyExc_KeyError,
                                  PyExc_TypeError, attr(global("json"_k), "JSONDecodeError"_k)});
    fail_from(error.exception(), "contributor receipt trust manifest is unreadable");
  }
  if (!is_integer_from(version, 1)) fail("contributor receipt trust manifest version is invalid");

  const Object signature = callee(global("_strict_b64url_artifact"_k))(
      {signature_path, {"expected_bytes"_k, kSignatureBytes}});
  return callee(global("ReceiptTrustManifestArtifact"_k))({{kVersion, version},
                                                           {"canonical_manifest_bytes"_k, content},
                                                           {"root_signature"_k, signature}});
}

Object read_archive(Handle self, Handle manifests, Handle signatures) {
  const Object artifacts = list_of();
  for (const Object& manifest : elements_of(callee(manifests, "iterdir"_k)())) {
    const Object name = name_of(manifest);
    if (!truth(callee(name, "endswith"_k)({".json"_k}))) continue;
    const Object stem = callee(name, "removesuffix"_k)({".json"_k});
    const Object signature =
        callee(signatures, "joinpath"_k)({concat({text_form(stem), ".sig.b64url"})});
    if (!truth(callee(signature, "is_file"_k)())) {
      fail(concat({"local receipt trust archive has no matching signature for ", text_form(name)}));
    }
    append(artifacts, callee(self, "_read_artifact"_k)({manifest, signature}));
  }
  if (!truth(artifacts)) fail("local receipt trust archive is empty");
  callee(artifacts, "sort"_k)({{"key"_k, callee(attrgetter)({kVersion})}});
  return to_tuple(artifacts);
}

Object read_artifacts(Handle self) {
  const Object manifest = attr(self, "_manifest_path"_k);
  const Object signature = attr(self, "_signature_path"_k);
  const auto both = [&](Key test) {
    return truth(callee(manifest, test)()) && truth(callee(signature, test)());
  };
  if (both("is_file"_k)) {
    return tuple_of({callee(self, "_read_artifact"_k)({manifest, signature})});
  }
  if (both("is_dir"_k)) return read_archive(self, manifest, signature);
  fail(concat({"contributor event rejection trust is not configured: ",
               text_form(name_of(manifest)), ", ", text_form(name_of(signature))}));
}

// The first `limit` artifacts from the installed version on. A gap is refused wherever it lies.
Object contiguous_run(Handle artifacts, Handle installed_version, Handle limit) {
  const Object run = list_of();
  Object reached = borrow(installed_version);
  for (const Object& artifact : elements_of(artifacts)) {
    const Object version = attr(artifact, kVersion);
    if (compare(version, Py_LT, installed_version)) continue;
    if (compare(version, Py_GT, add(reached, 1))) {
      fail("local receipt trust archive skips a manifest version");
    }
    reached = version;
    if (compare(length(run), Py_LT, limit)) append(run, artifact);
  }
  return to_tuple(run);
}

Object load_updates(Handle self, Handle installed_version, Handle limit) {
  if (!is_integer_from(installed_version, 0)) {
    fail("installed receipt trust version must be non-negative");
  }
  if (!is_integer_from(limit, 1)) fail("receipt trust refresh limit must be positive");

  const Object artifacts = callee(self, "_read_artifacts"_k)();
  const Object versions = map_to_list(artifacts, [](Handle each) { return attr(each, kVersion); });
  if (length(to_frozenset(versions)) != length(versions)) {
    fail("local receipt trust archive contains duplicate versions");
  }
  if (truth(installed_version) && compare(item(versions, -1), Py_LT, installed_version)) {
    fail("local receipt trust artifacts are older than installed trust");
  }
  return contiguous_run(artifacts, installed_version, limit);
}

void initialise(Handle self, Handle manifest_path, Handle signature_path) {
  set_attrs(self, {{"_manifest_path"_k, callee(global("Path"_k))({manifest_path})},
                   {"_signature_path"_k, callee(global("Path"_k))({signature_path})}});
}

}  // namespace

void add_manifests(const Module& module) {
  module.def<artifact_path>(
      "_receipt_trust_artifact_path(data_dir: str, setting_name: str) -> Path");
  module.def<read_b64url>("_strict_b64url_artifact(path: Path, *, expected_bytes: int) -> bytes");
  module.add(
      Class("LocalReceiptTrustManifestSource", "Reads the local trust manifests anew at each call.")
          .method<initialise>(
              "__init__(self, *, manifest_path: Path, signature_path: Path) -> None")
          .method<load_updates>(
              "load_updates(self, *, installed_version: int, limit: int) "
              "-> tuple[ReceiptTrustManifestArtifact, ...]",
              "Return the next manifests to install, led by the installed one if it is shipped.")
          .method<read_artifacts>(
              "_read_artifacts(self) -> tuple[ReceiptTrustManifestArtifact, ...]")
          .static_method<read_artifact>("_read_artifact(manifest_path: Path, signature_path: Path) "
                                        "-> ReceiptTrustManifestArtifact"));
}

}  // namespace velkardune::plovercast
