#include "common/record.h"

#include "common/call.h"
#include "common/containers.h"
#include "common/function.h"
#include "common/imports.h"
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

}  // namespace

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
