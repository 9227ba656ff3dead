// Canonical JSON: keys sorted, separators "," and ":". Others store and compare what is derived
// from it, so text and errors are exactly those of `json.dumps`.
#pragma once

#include <string>

#include "common/json_text.h"
#include "common/object.h"

namespace velkardune {

// The canonical text as UTF-8. A cycle is `json`'s ValueError, too deep a value a RecursionError.
std::string canonical_json(Handle value, JsonStyle style);

// The same as a text.
Object canonical_text(Handle value, JsonStyle style);

// The same, appended to `out`: a caller that digests the text need not copy it.
void write_canonical_json(ByteBuffer& out, Handle value, JsonStyle style);

// A new object's own bytes as a buffer's storage, grown in place as the writing needs: a bytes
// object, or a text of ASCII only. No one else sees the object until `finish` gives it, cut to
// the bytes written.
class ObjectStorage final : public GrowingStorage {
 public:
  enum Kind { kBytes, kAsciiText };
  explicit ObjectStorage(Kind kind) : kind_(kind) {}

  char* grow(std::size_t capacity) override;
  Object finish(const ByteBuffer& buffer);

 private:
  Kind kind_;
  Object object_;
};

// `json.loads(text)`; too deep a text is a RecursionError.
Object parse_json(Handle text);

// `response.json()` of an HTTP response, with the same bound.
Object json_body(Handle response);

}  // namespace velkardune
