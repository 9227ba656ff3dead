#include "velkardune/persistence/wrenfold/identifiers.h"

#include <array>
#include <optional>

#include "common/digest.h"
#include "common/internals.h"  // the version tag of a class
#include "common/json.h"
#include "common/recognise.h"
#include "velkardune/persistence/wrenfold/constants.h"

namespace velkardune::wrenfold {
namespace {

// Reading `UUID.bytes` runs a Python property, `self.int.to_bytes(16)`, which costs more than the
// rest of a source id. So the bytes of the last namespace are kept together with all that they
// were computed from, and they are right while all of it stays the same:
//  - the namespace object, which is held, so that no other object can be made at its address;
//  - its class, whose attribute reads are the generic ones, with `bytes` a plain property and
//    `int` a slot, so that reading them runs no code but the getter's (assigning `__class__`
//    changes the class);
//  - the class's version tag, which the interpreter renews whenever an attribute of the class or
//    of a base is set or deleted, and never hands out twice: so a new `bytes` or `int` is seen;
//  - the property's getter, which must be the standard library's own, known by what it is
//    (calling the property's `__init__` or assigning the getter's `__code__` changes it);
//  - the `int` object, which `object.__setattr__` can replace although a UUID refuses assignment:
//    it is held and exactly an integer, which nothing can change.
// The standard getter depends on nothing else. The kept references are never dropped at exit.
constinit StandardFunction standard_getter{"uuid"_k, "UUID.bytes"_k};

// The namespace and what its bytes are computed from, each held.
struct Source {
  Object name_space;
  Object property;
  Object number;
  unsigned int class_version = 0;

  bool operator==(const Source& other) const {
    return name_space.ptr() == other.name_space.ptr() && property.ptr() == other.property.ptr() &&
           number.ptr() == other.number.ptr() && class_version == other.class_version;
  }
};

bool has_standard_getter(Handle property) {
  return standard_getter.is(attr(property, "fget"_k));
}

// What the bytes of a namespace that reads them with the standard getter are computed from;
// nothing for any other namespace. Finding it runs no Python code.
std::optional<Source> source_of(Handle name_space) {
  PyTypeObject* const type = Py_TYPE(name_space.ptr());
  if (type->tp_getattro != PyObject_GenericGetAttr) return std::nullopt;
  const Handle property = type_attr(name_space, "bytes"_k);  // Gives the class a version tag.
  const Handle number_slot = type_attr(name_space, "int"_k);
  if (!property || !is_exactly(property, PyProperty_Type) || !number_slot ||
      !Py_IS_TYPE(number_slot.ptr(), &PyMemberDescr_Type) || class_version(type) == 0) {
    return std::nullopt;
  }
  Source source{.name_space = borrow(name_space),
                .property = borrow(property),
                .number = attr(name_space, "int"_k),
                .class_version = class_version(type)};
  if (!has_standard_getter(source.property) || !is_exactly(source.number, PyLong_Type)) {
    return std::nullopt;
  }
  return source;
}

class KeptBytes {
 public:
  // Whether the kept bytes are those of `name_space` now.
  bool hold(Handle name_space) const {
    if (name_space.ptr() != name_space_) return false;
    return class_version(Py_TYPE(name_space.ptr())) == class_version_ &&
           has_standard_getter(property_) && attr(name_space, "int"_k).ptr() == number_;
  }

  std::string_view bytes() const { return {bytes_.data(), bytes_.size()}; }

  // Takes the new source before it lets the old one go: dropping a namespace may run a weak
  // reference's callback, which may ask for a source id again and must find the state whole.
  void keep(const Source& source, std::string_view bytes) {
    PyObject* const old[] = {name_space_, property_, number_};
    name_space_ = Py_NewRef(source.name_space.ptr());
    property_ = Py_NewRef(source.property.ptr());
    number_ = Py_NewRef(source.number.ptr());
    class_version_ = source.class_version;
    bytes.copy(bytes_.data(), bytes_.size());
    for (PyObject* const reference : old) Py_XDECREF(reference);
  }

 private:
  PyObject* name_space_ = nullptr;  // Each of the three is owned.
  PyObject* property_ = nullptr;
  PyObject* number_ = nullptr;
  unsigned int class_version_ = 0;
  std::array<char, 16> bytes_{};
};

KeptBytes kept;

// Appends `name_space.bytes` to `message`: what the attribute gives, which must be bytes. The
// caller owns `name_space`, since reading the attribute may run its Python code.
void append_namespace_bytes(std::string& message, Handle name_space) {
  if (kept.hold(name_space)) {
    message += kept.bytes();
    return;
  }
  const std::optional<Source> before = source_of(name_space);
  const Object bytes = attr(name_space, "bytes"_k);
  if (!is_bytes(bytes)) raise(PyExc_TypeError, "the event id namespace must be a UUID");
  message += bytes_view(bytes);
  if (before && is_exactly(bytes, PyBytes_Type) && PyBytes_GET_SIZE(bytes.ptr()) == 16 &&
      before == source_of(name_space)) {
    kept.keep(*before, bytes_view(bytes));
  }
}

constexpr char kUnitSeparator = '\x1F';
constexpr std::size_t kUuidTextSize = 36;

using UuidBytes = std::array<unsigned char, 16>;

// RFC 4122, section 4.3: `message` is the bytes of the namespace, followed by the name.
UuidBytes uuid5_bytes(std::string_view message) {
  const auto hash = sha1(message);
  UuidBytes id{};
  std::copy_n(hash.begin(), id.size(), id.begin());
  id[6] = (id[6] & 0x0F) | 0x50;  // The version.
  id[8] = (id[8] & 0x3F) | 0x80;  // The variant.
  return id;
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", written straight into the new text's characters.
Object uuid_text(const UuidBytes& id) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  Object text = checked(PyUnicode_New(kUuidTextSize, 0x7F));
  char* digit = static_cast<char*>(PyUnicode_DATA(text.ptr()));
  for (std::size_t index = 0; index < id.size(); ++index) {
    if (index == 4 || index == 6 || index == 8 || index == 10) *digit++ = '-';
    *digit++ = kDigits[id[index] >> 4];
    *digit++ = kDigits[id[index] & 0xF];
  }
  return text;
}

// `TextView` lets them pass, each as three bytes that start with 0xED. Strict encoding raises.
void refuse_lone_surrogates(std::string_view text) {
  if (text.find('\xED') != std::string_view::npos) utf8(to_object(text));
}

Object id_of(std::span<PyObject* const> parts) {
  std::string message;
  message.reserve(256);
  append_namespace_bytes(message, global(kEventIdNamespace));
  const std::size_t name_start = message.size();
  for (const Handle part : parts) {
    message += *TextView(text_form(part));
    message += kUnitSeparator;
  }
  if (!parts.empty()) message.pop_back();
  refuse_lone_surrogates(std::string_view(message).substr(name_start));
  return uuid_text(uuid5_bytes(message));
}

}  // namespace

Object stable_source_id(const Arguments& args) {
  return id_of(args.rest());
}

Object graph_identity(Handle graph) {
  // A graph of some dozens of nodes is written here in full; a larger one moves to the heap.
  std::array<char, 8192> storage;
  ByteBuffer text(storage.data(), storage.size());
  write_canonical_json(text, graph, JsonStyle::kStrictUtf8);
  const std::array<char, 64> digits = sha256_digits(text.view());
  return to_object(std::string_view(digits.data(), digits.size()));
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
