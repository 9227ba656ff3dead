// The body of an upload: canonical JSON in which every envelope travels byte for byte beside its
// digest, in one Zstandard frame.
#include <string>

#include "common/digest.h"
#include "common/json_text.h"
#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

constexpr int kCompressionLevel = 1;
constexpr const char* kBodyTooLarge = "contributor event request exceeds 256 KiB uncompressed";

void limit_size(std::size_t size, const char* refusal) {
  if (compare(size, Py_GT, global("MAX_UPLOAD_BYTES"_k))) fail(refusal);
}

void require_utf8(std::string_view envelope) {
  try {
    checked(PyUnicode_DecodeUTF8(envelope.data(), std::ssize(envelope), "strict"));
  } catch (const Error& error) {
    const Except handling(error, PyExc_UnicodeDecodeError);
    fail_from(error.exception(), "stored final contributor envelope is not UTF-8");
  }
}

// Returns the digest of an envelope that is still what was stored.
std::string verify(Handle envelope, Handle stored_digest) {
  if (!is_bytes(envelope)) fail("stored final contributor envelope must be bytes");
  require_utf8(bytes_view(envelope));
  std::string digest = sha256_hex(bytes_view(envelope));
  if (!is_text(stored_digest) || ascii_view(stored_digest) != digest) {
    fail("stored final contributor envelope digest mismatch");
  }
  return digest;
}

void append_entry(std::string& body, std::string_view envelope, std::string_view digest) {
  if (body.back() != '[') body += ',';
  body += R"({"final_envelope_bytes":)";
  append_json_string(body, envelope);
  body.append(R"(,"final_envelope_sha256":")").append(digest).append(R"("})");
}

Object encode(Handle iterable) {
  const Object events = to_tuple(iterable);
  if (length(events) < 1 || compare(length(events), Py_GT, global("MAX_UPLOAD_EVENTS"_k))) {
    fail("contributor event request must contain 1-128 events");
  }

  std::string body = R"({"events":[)";
  std::size_t envelope_total = 0;
  for (const Object& event : elements_of(events)) {
    const Object envelope = attr(event, "final_envelope_bytes"_k);
    const std::string digest = verify(envelope, attr(event, "final_envelope_sha256"_k));
    envelope_total += bytes_view(envelope).size();
    limit_size(envelope_total, "contributor event request exceeds 256 KiB of envelopes");
    append_entry(body, bytes_view(envelope), digest);
  }
  body += "]}";
  limit_size(body.size(), kBodyTooLarge);
  return to_bytes(body);
}

Object compress(Handle body) {
  if (!is_bytes(body) || bytes_view(body).empty()) {
    fail("contributor event request body must be nonempty bytes");
  }
  limit_size(bytes_view(body).size(), kBodyTooLarge);
  // A compressor must not be shared between threads, so each call has its own.
  const Object compressor =
      call_method(global("zstandard"_k), "ZstdCompressor"_k, {}, {{"level"_k, kCompressionLevel}});
  Object frame = call_method(compressor, "compress"_k, {body});
  limit_size(static_cast<std::size_t>(length(frame)),
             "contributor event request exceeds 256 KiB compressed");
  return frame;
}

}  // namespace

void define_request(const Module& module) {
  module.def<encode>("encode_contributor_event_request(events) -> bytes",
                     "Return the upload request body for 1 to 128 stored final envelopes.");
  module.def<compress>("compress_contributor_event_request(uncompressed: bytes) -> bytes",
                       "Return a request body as one Zstandard frame.");
}

}  // namespace velkardune::plovercast
