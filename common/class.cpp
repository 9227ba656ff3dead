#include "common/class.h"

#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"
#include "common/record.h"

namespace velkardune {
namespace {

Object construct(PyTypeObject& type, CallArguments arguments) {
  return callee(reinterpret_cast<PyObject*>(&type))(arguments);
}

}  // namespace

Class::Class(std::string_view name, std::string_view description)
    : name_(name), bases_(tuple_of()), members_(dict_of({{"__module__"_k, global("__name__"_k)}})) {
  if (!description.empty()) constant("__doc__"_k, description);
}

Class& Class::base(Handle parent) {
  bases_ = tuple_of({parent});
  return *this;
}

Class& Class::constant(Key name, const Value& value) {
  set_item(members_, name, value);
  return *this;
}

Class& Class::record(std::initializer_list<std::string_view> fields) {
  fields_ = fields;
  return *this;
}

Class& Class::slots() {
  slots_ = true;
  return *this;
}

Class& Class::add(Kind kind, std::string_view signature, Body body, std::string_view description) {
  Object member = make_function(name_, signature, body, description, kind == Kind::kAsyncMethod);
  const Object name = attr(member, "__name__"_k);
  if (kind == Kind::kClassMethod) member = construct(PyClassMethod_Type, {member});
  if (kind == Kind::kStaticMethod) member = construct(PyStaticMethod_Type, {member});
  if (kind == Kind::kProperty) member = construct(PyProperty_Type, {member});
  set_item(members_, name, member);
  return *this;
}

Object Class::build() const {
  Object type = construct(PyType_Type, {name_, bases_, members_});
  return fields_.empty() ? type : make_record_class(type, fields_, slots_);
}

Callee super_init(Handle owner, Handle self) {
  return callee(construct(PySuper_Type, {owner, self}), "__init__"_k);
}

}  // namespace velkardune
