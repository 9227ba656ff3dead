// The body of an upload: canonical JSON in which every envelope travels byte for byte beside its
// digest, in one Zstandard frame.
#include <array>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "common/utf8.h"
#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

constexpr int kCompressionLevel = 1;
constexpr const char* kBodyTooLarge = "contributor event request exceeds 256 KiB uncompressed";

// The body's fixed text, around its entries; object keys are in sorted order.
constexpr std::string_view kOpening = R"({"events":[)";
constexpr std::string_view kEntryOpening = R"({"final_envelope_bytes":)";
constexpr std::string_view kEntryMiddle = R"(,"final_envelope_sha256":")";
constexpr std::string_view kEntryClosing = R"("})";
constexpr std::string_view kClosing = "]}";

using Digest = std::array<char, 64>;

void limit_size(std::size_t size, const char* refusal) {
  if (compare(size, Py_GT, global("MAX_UPLOAD_BYTES"_k))) fail(refusal);
}

// The interpreter's decoder has the last word, and gives the cause of a refusal.
void require_utf8(std::string_view envelope) {
  if (is_utf8(envelope)) return;
  try {
    checked(PyUnicode_DecodeUTF8(envelope.data(), std::ssize(envelope), "strict"));
  } catch (const Error& error) {
    const Except handling(error, PyExc_UnicodeDecodeError);
    fail_from(error.exception(), "stored final contributor envelope is not UTF-8");
  }
}

// An envelope that was found to be what was stored. The object keeps the view alive.
struct Entry {
  Object owner;
  std::string_view envelope;
  Digest digest;
};

Entry verify(Object envelope, Handle stored_digest) {
  if (!is_bytes(envelope)) fail("stored final contributor envelope must be bytes");
  const std::string_view content = bytes_view(envelope);
  require_utf8(content);
  const Digest digest = sha256_digits(content);
  if (!is_text(stored_digest) ||
      ascii_view(stored_digest) != std::string_view(digest.data(), digest.size())) {
    fail("stored final contributor envelope digest mismatch");
  }
  return {std::move(envelope), content, digest};
}

void write_entry(ByteBuffer& body, const Entry& entry) {
  body.append(kEntryOpening);
  append_json_string(body, entry.envelope);
  body.append(kEntryMiddle);
  body.append(std::string_view(entry.digest.data(), entry.digest.size()));
  body.append(kEntryClosing);
}

// Room for the body at once, so that it is seldom grown: the fixed text, and the envelopes with a
// quarter more for their escapes. A JSON envelope escapes about one byte in fourteen.
std::size_t expected_size(const std::vector<Entry>& entries, std::size_t envelope_total) {
  constexpr std::size_t kEntryText = kEntryOpening.size() + 2 + kEntryMiddle.size() +
                                     std::tuple_size_v<Digest> + kEntryClosing.size() + 1;
  return kOpening.size() + kClosing.size() + entries.size() * kEntryText + envelope_total +
         envelope_total / 4;
}

Object encode(Handle iterable) {
  const Object events = to_tuple(iterable);
  if (length(events) < 1 || compare(length(events), Py_GT, global("MAX_UPLOAD_EVENTS"_k))) {
    fail("contributor event request must contain 1-128 events");
  }

  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(length(events)));
  std::size_t envelope_total = 0;
  for (const Object& event : elements_of(events)) {
    Object envelope = attr(event, "final_envelope_bytes"_k);
    entries.push_back(verify(std::move(envelope), attr(event, "final_envelope_sha256"_k)));
    envelope_total += entries.back().envelope.size();
    limit_size(envelope_total, "contributor event request exceeds 256 KiB of envelopes");
  }

  // One pass, with no sizing pass before it, straight into the bytes object, which grows in place
  // if the expected room does not hold it; the size is checked once the body is written.
  ObjectStorage bytes(ObjectStorage::kBytes);
  ByteBuffer body(bytes, expected_size(entries, envelope_total) + ByteBuffer::kSlack);
  body.append(kOpening);
  for (const Entry& entry : entries) {
    if (&entry != &entries.front()) body.append(',');
    write_entry(body, entry);
  }
  body.append(kClosing);
  limit_size(body.size(), kBodyTooLarge);
  return bytes.finish(body);
}

Object compress(Handle body) {
  if (!is_bytes(body) || bytes_view(body).empty()) {
    fail("contributor event request body must be nonempty bytes");
  }
  limit_size(bytes_view(body).size(), kBodyTooLarge);
  // A compressor must not be shared between threads, so each call has its own.
  const Object compressor =
      callee(global("zstandard"_k), "ZstdCompressor"_k)({{"level"_k, kCompressionLevel}});
  Object frame = callee(compressor, "compress"_k)({body});
  limit_size(static_cast<std::size_t>(length(frame)),
             "contributor event request exceeds 256 KiB compressed");
  return frame;
}

}  // namespace

void add_request(const Module& module) {
  module.def<encode>("encode_contributor_event_request(events) -> bytes",
                     "Return the upload request body for 1 to 128 stored final envelopes.");
  module.def<compress>("compress_contributor_event_request(uncompressed: bytes) -> bytes",
                       "Return a request body as one Zstandard frame.");
}

}  // namespace velkardune::plovercast
