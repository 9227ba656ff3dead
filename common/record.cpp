#include "common/record.h"

#include <cstdint>

#include "common/call.h"
#include "common/containers.h"
#include "common/function.h"
#include "common/imports.h"
#include "common/internals.h"  // the layout of instances' attributes and of shared keys
#include "common/text.h"

namespace velkardune {
namespace {

constinit Library dataclass{"dataclasses"_k, "dataclass"_k};
constinit Library dataclass_field{"dataclasses"_k, "field"_k};

// The factory that a default of the form `field(factory)` names, or a null object.
Object factory_of(std::string_view fallback) {
  constexpr std::string_view kOpening = "field(";
  if (!fallback.starts_with(kOpening)) return {};
  return default_value(fallback.substr(kOpening.size(), fallback.size() - kOpening.size() - 1));
}

// Does what the generated constructor does, several times as fast.
void initialise(const Arguments& args) {
  const Handle factories = args.at(0);
  const Handle has_post_init = args.at(1);
  const Handle self = args.at(2);
  const auto fields = std::span(args.signature().parameters).subspan(1);
  for (std::size_t index = 0; index < fields.size(); ++index) {
    const auto& [name, fallback] = fields[index];
    const Handle value = args.at(3 + index);
    const Object factory = value.is(fallback) ? find_item(factories, name) : Object();
    set_field(self, name, factory ? callee(factory)() : borrow(value));
  }
  if (truth(has_post_init)) callee(self, "__post_init__"_k)();
}

// A native constructor with the parameters, defaults and annotations of the generated one.
Object native_constructor(Handle record, Handle factories) {
  const Object generated = attr(record, "__init__"_k);
  const Object names = attr(record, "__match_args__"_k);
  const Object text = concat({"__init__(self, ", join(", "_k, names), ") -> None"});
  Signature signature = Signature::parse(utf8(text), utf8(attr(record, "__name__"_k)));
  signature.annotations = attr(generated, "__annotations__"_k);

  const Object defaults = truthy_or(attr(generated, "__defaults__"_k), tuple_of());
  auto parameter = signature.parameters.end() - length(defaults);
  for (Py_ssize_t index = 0; index < length(defaults); ++index, ++parameter) {
    parameter->fallback = item(defaults, index);
  }
  return make_function(
      std::make_shared<const Definition>(std::move(signature), body_of<initialise>(), utf8(text)),
      {factories, static_cast<bool>(find_attr(record, "__post_init__"_k))});
}

// Once its attributes have been made a dictionary, an instance keeps that in the word after the
// pointer to its values, which is then null.
PyDictObject* managed_dict(PyObject* instance) {
  return reinterpret_cast<PyDictObject**>(instance)[-3];
}

PyDictKeysObject* shared_keys(PyTypeObject* type) {
  return reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys;
}

// The position of `name` among the shared keys. Once there, a key keeps its position for good.
std::size_t key_position(const PyDictKeysObject* keys, PyObject* name) {
  const auto* head = reinterpret_cast<const DictKeysHead*>(keys);
  if (head->kind != DictKeysHead::kShared) return detail::kNoPlace;
  const char* indices = reinterpret_cast<const char*>(head + 1);
  const auto* entries = reinterpret_cast<const DictKeysHead::TextEntry*>(
      indices + (std::size_t{1} << head->log2_index_bytes));
  for (Py_ssize_t position = 0; position < head->entry_count; ++position) {
    if (entries[position].key == name) return static_cast<std::size_t>(position);
  }
  return detail::kNoPlace;
}

// Whether what the class holds under a name gives way to the instance's own value for good. Only
// a data descriptor comes first; but an object of a class that may change could be given a
// `__set__` later with no change to the record's class, so it is asked at each read.
bool gives_way(PyObject* on_class) {
  PyTypeObject* const kind = Py_TYPE(on_class);
  return kind->tp_descr_set == nullptr && PyType_HasFeature(kind, Py_TPFLAGS_IMMUTABLETYPE);
}

// Where the class's instances keep `name`, as the generic attribute read chooses: a data
// descriptor on the class comes before the instance's own value, anything else on the class after
// it. No place when the class reads it in another way.
std::size_t place_of(PyTypeObject* type, PyObject* name) {
  if ((type->tp_flags & Py_TPFLAGS_MANAGED_DICT) == 0 ||
      type->tp_getattro != PyObject_GenericGetAttr || shared_keys(type) == nullptr) {
    return detail::kNoPlace;
  }
  PyObject* const on_class = _PyType_Lookup(type, name);  // Gives the class a version.
  if (on_class != nullptr && !gives_way(on_class)) return detail::kNoPlace;
  return key_position(shared_keys(type), name);
}

// The instance's value at `position` of its class's shared keys, or null when it has none there
// or keeps its attributes in a dictionary of other keys.
PyObject* value_at(PyObject* instance, std::size_t position) {
  if (PyObject** values = detail::inline_values(instance)) return values[position];
  const PyDictObject* dict = managed_dict(instance);
  if (dict == nullptr || dict->ma_values == nullptr ||
      dict->ma_keys != shared_keys(Py_TYPE(instance))) {
    return nullptr;
  }
  return reinterpret_cast<PyObject**>(dict->ma_values)[position];
}

}  // namespace

Object Field::read_again(Handle record) {
  PyTypeObject* const type = Py_TYPE(record.ptr());
  if (type != type_ || class_version(type) != version_) {
    position_ = place_of(type, name_.ptr());  // Gives the class a tag, if it has none yet.
    version_ = class_version(type);
    type_ = version_ != 0 ? type : nullptr;
  }
  PyObject* const value =
      position_ != detail::kNoPlace ? value_at(record.ptr(), position_) : nullptr;
  return value != nullptr ? borrow(value) : attr(record, name_);
}

Object make_record_class(Handle type, std::span<const std::string_view> fields, bool slots) {
  const Object annotations = dict_of();
  const Object factories = dict_of();
  for (const std::string_view field : fields) {
    const Declaration declared = parse_declaration(field);
    const Object name = interned(declared.name);
    set_item(annotations, name, declared.annotation);
    if (const Object factory = factory_of(declared.fallback)) {
      set_item(factories, name, factory);
      set_attr(type, name, callee(dataclass_field)({{"default_factory"_k, factory}}));
    } else if (!declared.fallback.empty()) {
      set_attr(type, name, default_value(declared.fallback));
    }
  }
  set_attr(type, "__annotations__"_k, annotations);

  Object record = callee(dataclass)({type, {"frozen"_k, true}, {"slots"_k, slots}});
  set_attr(record, "__init__"_k, native_constructor(record, factories));
  return record;
}

}  // namespace velkardune
