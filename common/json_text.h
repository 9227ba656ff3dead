// JSON strings and numbers, written exactly as the standard `json` module writes them. Plain C++.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace velkardune {

// How a text is written: the canonical writer's two forms.
enum class JsonStyle {
  kStrictUtf8,  // Characters outside ASCII stand as themselves; NaN and infinities are refused.
  kAscii,       // Characters outside ASCII are escaped; NaN and infinities are bare words.
};

// Storage that its caller keeps and grows in place, such as the bytes of an object that it will
// return: a buffer over it writes there from the start and asks it for more room.
class GrowingStorage {
 public:
  // The start of at least `capacity` bytes, the first of them those written so far.
  virtual char* grow(std::size_t capacity) = 0;

 protected:
  ~GrowingStorage() = default;
};

// A growing run of bytes that are never zero-filled before they are written: a writer asks for
// room, writes into it, and says where it ended. Every request leaves `kSlack` more bytes
// writable, so a writer may store a whole block of sixteen bytes and keep only a part of it.
// It grows by half again, or to what a request needs if that is more, so that it never holds
// much more than it was asked for.
class ByteBuffer {
 public:
  static constexpr std::size_t kSlack = 16;

  explicit ByteBuffer(std::size_t capacity = 4096) { reserve(capacity); }

  // Writes into `storage`, which the caller keeps, while its `capacity` bytes give room; then
  // moves to bytes of its own. So a caller that knows about how much will be written can have it
  // written in its final place.
  ByteBuffer(char* storage, std::size_t capacity)
      : data_(storage), capacity_(capacity), owned_(false) {}

  // Writes into `storage`, grown to `capacity` bytes at first and then as the writing needs.
  ByteBuffer(GrowingStorage& storage, std::size_t capacity)
      : data_(storage.grow(capacity)), capacity_(capacity), owned_(false), storage_(&storage) {}

  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() {
    if (owned_) std::free(data_);
  }

  // Room for at least `size` bytes, and the slack, after those written so far.
  char* room(std::size_t size) { return room_at(data_ + size_, size); }

  // The same for a writer that has written up to `at`, within the last room asked for, and goes
  // on from the place returned: a long text asks for room a block at a time as it is written.
  char* room_at(char* at, std::size_t size) {
    if (static_cast<std::size_t>(data_ + capacity_ - at) < size + kSlack) return grow(at, size);
    return at;
  }

  // The end of the room, less the slack.
  const char* room_end() const { return data_ + capacity_ - kSlack; }

  // The bytes up to `end`, within the last room asked for, are now written.
  void written_to(const char* end) { size_ = static_cast<std::size_t>(end - data_); }

  void append(std::string_view bytes);

  // Appends at most `kSlack` bytes, from storage that holds `kSlack` readable bytes from their
  // start: a copy of one size, which needs no call.
  void append_short(std::string_view bytes) {
    char* const out = room(bytes.size());
    std::memcpy(out, bytes.data(), kSlack);
    size_ += bytes.size();
  }
  void append(char byte) {
    *room(1) = byte;
    ++size_;
  }

  // Drops what was written after the first `size` bytes.
  void discard_from(std::size_t size) { size_ = std::min(size, size_); }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char* grow(char* at, std::size_t size);
  void reserve(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool owned_ = true;
  GrowingStorage* storage_ = nullptr;
};

// A text as a JSON string, from its code points as the interpreter keeps them (one, two or four
// bytes each), in the given form. False for a lone surrogate in the strict form, which UTF-8
// cannot hold; what was written of the text is then left for the caller to discard.
template <class Unit>
bool append_json_text(ByteBuffer& out, std::span<const Unit> text, JsonStyle style);

// Valid UTF-8 as a JSON string in which characters outside ASCII stand as themselves: an
// envelope of an upload body, which asks for little room ahead so that the body stays in its
// caller's storage while it fits.
void append_json_string(ByteBuffer& out, std::string_view utf8);

// An ASCII text as the key of an object's member, in the given form: after a comma unless it is
// the first, and before the colon. In one piece, since an object writes one for each member.
void append_json_key(ByteBuffer& out, std::string_view ascii, bool first, JsonStyle style);

// Appends a finite number as `repr` writes it.
void append_float_repr(ByteBuffer& out, double number);

}  // namespace velkardune
