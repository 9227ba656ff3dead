#include "common/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <vector>

#include "common/call.h"
#include "common/containers.h"
#include "common/depth.h"
#include "common/imports.h"
#include "common/json_shapes.h"
#include "common/json_standard.h"
#include "common/json_text.h"
#include "common/text.h"

namespace velkardune {
namespace {

// The `json` module, imported on first use and kept, as a user's `import json` keeps it. Its
// functions are read from it at each call, as `json.dumps(...)` reads them, so that one replaced
// before or after our first use is the one called.
Handle json_module() {
  static PyObject* module = nullptr;
  return module != nullptr ? module : keep_first(module, import_module("json"_k).release().ptr());
}

// Writes values made of exact built-in kinds. Each step answers false at anything else, errors
// included, and the whole value then goes to `json`. A step that goes on has run no Python code,
// so nothing can change meanwhile and borrowed references are safe.
class PlainWriter {
 public:
  PlainWriter(ByteBuffer& out, JsonStyle style) : out_(out), style_(style) {}

  // Objects and arrays are written out of line: inlined here, they would have every scalar, the
  // most common value, save and restore the registers that they use.
  bool write(Handle value, int depth) {
    if (is_exactly(value, PyUnicode_Type)) return write_text(value);
    if (is_exactly(value, PyFloat_Type)) return write_float(PyFloat_AS_DOUBLE(value.ptr()));
    if (is_exactly(value, PyLong_Type)) return write_integer(value);
    if (value.is_none() || is_boolean(value)) {
      out_.append(value.is_none() ? "null" : (truth(value) ? "true" : "false"));
      return true;
    }
    if (depth == kPlainDepth) return false;
    if (is_exactly(value, PyDict_Type)) return write_object(value, depth + 1);
    return (is_exactly(value, PyList_Type) || is_exactly(value, PyTuple_Type)) &&
           write_array(value, depth + 1);
  }

 private:
  // Deeper values are rare and mostly cycles, which `json` knows how to report.
  static constexpr int kPlainDepth = 128;

  // Shapes are kept for objects this close to the top, where one kind of object repeats.
  static constexpr int kShapeDepths = 8;

  using ShapedValues = std::array<PyObject*, JsonShape::kKeys>;

  struct Member {
    std::string_view ascii;  // The key's text, or null when it is not all ASCII.
    Handle value;
    PyObject* name = nullptr;  // The key itself.
    std::size_t place = 0;     // Of the member in the order of insertion.
  };

  // Keys sort by their code points, which for ASCII is bytewise. Keys mostly differ at their
  // first byte, which then settles the order with no call to compare the rest. A type rather than
  // a function, so that a sort inlines it.
  struct KeyOrder {
    bool operator()(const Member& left, const Member& right) const {
      const std::string_view one = left.ascii;
      const std::string_view other = right.ascii;
      // Exact texts: the comparison can neither fail nor run code.
      if (one.data() == nullptr || other.data() == nullptr) {
        return PyUnicode_Compare(left.name, right.name) < 0;
      }
      if (!one.empty() && !other.empty() && one.front() != other.front()) {
        return static_cast<unsigned char>(one.front()) < static_cast<unsigned char>(other.front());
      }
      return one < other;
    }
  };

  // Most objects have a few members, which an insertion sort puts in order with the fewest moves;
  // the general sort moves each through a call. Many members take the general sort, whose time
  // grows as n log n.
  static void sort_members(std::span<Member> members) {
    constexpr std::size_t kFew = 16;
    if (members.size() > kFew) {
      std::ranges::sort(members, KeyOrder());
      return;
    }
    for (std::size_t next = 1; next < members.size(); ++next) {
      const Member member = members[next];
      std::size_t place = next;
      for (; place > 0 && KeyOrder()(member, members[place - 1]); --place) {
        members[place] = members[place - 1];
      }
      members[place] = member;
    }
  }

  // The bytes of a text that is all ASCII, which most keys are, or a view of null.
  static std::string_view ascii_of(Handle text) {
    if (!PyUnicode_IS_COMPACT_ASCII(text.ptr())) return {};
    return {static_cast<const char*>(PyUnicode_DATA(text.ptr())),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()))};
  }

  // Written from the characters as the text keeps them, in one, two or four bytes each: the
  // interpreter is never asked for UTF-8, which it would keep beside the text for good.
  bool write_text(Handle value) {
    PyObject* const text = value.ptr();
    if (PyUnicode_READY(text) != 0) {
      PyErr_Clear();
      return false;
    }
    const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const void* const data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND:
        return append_json_text(out_, std::span(static_cast<const Py_UCS1*>(data), size), style_);
      case PyUnicode_2BYTE_KIND:
        return append_json_text(out_, std::span(static_cast<const Py_UCS2*>(data), size), style_);
      default:
        return append_json_text(out_, std::span(static_cast<const Py_UCS4*>(data), size), style_);
    }
  }

  bool write_key(const Member& member, bool first) {
    if (member.ascii.data() != nullptr) {
      append_json_key(out_, member.ascii, first, style_);
      return true;
    }
    if (!first) out_.append(',');
    if (!write_text(member.name)) return false;
    out_.append(':');
    return true;
  }

  bool write_float(double number) {
    if (!std::isfinite(number)) return false;
    append_float_repr(out_, number);
    return true;
  }

  // An exact integer raises nothing here; one too large for 64 bits is left to `json`.
  bool write_integer(Handle value) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return false;
    constexpr std::size_t kLongest = 20;  // "-9223372036854775808"
    char* const digits = out_.room(kLongest);
    out_.written_to(std::to_chars(digits, digits + kLongest, number).ptr);
    return true;
  }

  [[gnu::noinline]] bool write_array(Handle sequence, int depth) {
    out_.append('[');
    for (Py_ssize_t index = 0; index < PySequence_Fast_GET_SIZE(sequence.ptr()); ++index) {
      if (index > 0) out_.append(',');
      if (!write(PySequence_Fast_GET_ITEM(sequence.ptr(), index), depth)) return false;
    }
    out_.append(']');
    return true;
  }

  bool push_members(Handle dict) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (std::size_t place = 0; PyDict_Next(dict.ptr(), &position, &key, &value) != 0; ++place) {
      if (!is_exactly(key, PyUnicode_Type)) return false;
      members_.push_back({ascii_of(key), value, key, place});
    }
    return true;
  }

  // Takes the values of `dict` in the sorted order of their keys, if the keys are those of
  // `shape`: the same objects in the same order.
  static bool take_values(const JsonShape& shape, Handle dict, ShapedValues& values) {
    if (!shape.has_size(static_cast<std::size_t>(PyDict_GET_SIZE(dict.ptr())))) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (std::size_t place = 0; PyDict_Next(dict.ptr(), &position, &key, &value) != 0; ++place) {
      if (!shape.has_key(place, key)) return false;
      values[shape.rank(place)] = value;
    }
    return true;
  }

  [[gnu::noinline]] bool write_object(Handle dict, int depth) {
    const std::size_t first = members_.size();
    const auto shape_index = static_cast<std::size_t>(depth);
    JsonShape* const shape = depth < kShapeDepths ? &shapes_[shape_index] : nullptr;
    if (shape != nullptr && take_values(*shape, dict, shaped_values_[shape_index])) {
      return write_spelled(*shape, shaped_values_[shape_index], depth);
    }
    if (!push_members(dict)) return false;
    sort_members(std::span(members_).subspan(first));
    return write_members(first, depth, shape);
  }

  // Writes the sorted members from `first`, and keeps their keys as `shape` if it is not null.
  bool write_members(std::size_t first, int depth, JsonShape* shape) {
    const std::size_t end = members_.size();
    JsonShape* keeping = shape != nullptr && shape->start(end - first) ? shape : nullptr;
    out_.append('{');
    for (std::size_t index = first; index < end; ++index) {
      const Member member = members_[index];
      const std::size_t start = out_.size();
      if (!write_key(member, index == first)) return false;
      if (keeping != nullptr && !keeping->keep(member.place, index - first, member.name,
                                               out_.view().substr(start), end - first)) {
        keeping = nullptr;
      }
      if (!write(member.value, depth)) return false;
    }
    out_.append('}');
    members_.resize(first);
    return true;
  }

  // Writes the values, in sorted order, after their keys as `shape` spells them.
  bool write_spelled(const JsonShape& shape, const ShapedValues& values, int depth) {
    static_assert(JsonShape::kPadding >= ByteBuffer::kSlack);
    out_.append('{');
    for (std::size_t rank = 0; rank < shape.size(); ++rank) {
      const std::string_view spelling = shape.spelling(rank);
      if (spelling.size() <= ByteBuffer::kSlack) {
        out_.append_short(spelling);
      } else {
        out_.append(spelling);
      }
      if (!write(values[rank], depth)) return false;
    }
    out_.append('}');
    return true;
  }

  ByteBuffer& out_;
  JsonStyle style_;
  std::vector<Member> members_;  // Of all open objects, the innermost last.
  // The keys of the object last written at each depth. Nothing frees a key meanwhile: no Python
  // code runs while a value is written, and the value holds all of its keys.
  std::array<JsonShape, kShapeDepths> shapes_;
  std::array<ShapedValues, kShapeDepths> shaped_values_;  // Of the object open at each depth.
};

}  // namespace

std::string canonical_json(Handle value, JsonStyle style) {
  ByteBuffer out;
  write_canonical_json(out, value, style);
  return std::string(out.view());
}

Object canonical_text(Handle value, JsonStyle style) {
  if (style == JsonStyle::kStrictUtf8) return to_object(canonical_json(value, style));
  // All ASCII: written straight into the text.
  ObjectStorage text(ObjectStorage::kAsciiText);
  ByteBuffer out(text, 4096);
  write_canonical_json(out, value, style);
  return text.finish(out);
}

char* ObjectStorage::grow(std::size_t capacity) {
  const auto size = static_cast<Py_ssize_t>(capacity);
  if (!object_) {
    object_ = checked(kind_ == kBytes ? PyBytes_FromStringAndSize(nullptr, size)
                                      : PyUnicode_New(size, 0x7F));
  } else if (kind_ == kBytes) {
    // A bytes object that cannot grow is freed.
    PyObject* bytes = object_.release().ptr();
    if (_PyBytes_Resize(&bytes, size) != 0) raise_pending();
    object_ = steal(bytes);
  } else {
    // A text that cannot grow is left as it was.
    PyObject* text = object_.release().ptr();
    const int refused = PyUnicode_Resize(&text, size);
    object_ = steal(text);
    if (refused != 0) raise_pending();
  }
  return kind_ == kBytes ? PyBytes_AS_STRING(object_.ptr())
                         : static_cast<char*>(PyUnicode_DATA(object_.ptr()));
}

Object ObjectStorage::finish(const ByteBuffer& buffer) {
  grow(buffer.size());
  return std::move(object_);
}

void write_canonical_json(ByteBuffer& out, Handle value, JsonStyle style) {
  const std::size_t start = out.size();
  // The plain writer stands in for `json.dumps` only where it is the standard one, which could
  // neither raise nor run other code for the values that the writer takes.
  if (dumps_is_standard(json_module()) && PlainWriter(out, style).write(value, 0)) return;
  out.discard_from(start);

  const RecursionCap cap;
  const Object text =
      callee(json_module(), "dumps"_k)({value,
                                        {"sort_keys"_k, true},
                                        {"separators"_k, tuple_of({","_k, ":"_k})},
                                        {"ensure_ascii"_k, style == JsonStyle::kAscii},
                                        {"allow_nan"_k, style == JsonStyle::kAscii}});
  out.append(utf8(text));
}

Object parse_json(Handle text) {
  const RecursionCap cap;
  return callee(json_module(), "loads"_k)({text});
}

Object json_body(Handle response) {
  const RecursionCap cap;
  return callee(response, "json"_k)();
}

}  // namespace velkardune
