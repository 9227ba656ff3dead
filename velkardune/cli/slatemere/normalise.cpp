#include "velkardune/cli/slatemere/normalise.h"

#include "common/common.h"

namespace velkardune::slatemere {
namespace {

Object normalise_mapping(Handle mapping) {
  const DepthGuard guard;
  Object plain = dict_of();
  for (const auto& [key, value] : items_of(mapping)) {
    const Object name = as_text(key);
    set_item(plain, name, normalise(value));
  }
  return plain;
}

Object normalise_sequence(Handle sequence) {
  const DepthGuard guard;
  return map_to_list(sequence, normalise);
}

// A null object also when the lookup fails with an error of the object's own.
Object readable_attr(Handle object, Key name) {
  try {
    return find_attr(object, name);
  } catch (const Error& error) {
    const Except handling(error, PyExc_Exception);
    return {};
  }
}

Object normalise_object(Handle value) {
  if (truth(callee(global("is_dataclass"_k))({value}))) {
    const RecursionCap cap(/*frames_per_container=*/2);
    return callee(global("asdict"_k))({value});
  }
  if (is_dict(value)) return normalise_mapping(value);
  if (is_list_or_tuple(value)) return normalise_sequence(value);
  if (const Object dump = readable_attr(value, "model_dump"_k)) return callee(dump)();
  const Object attributes = readable_attr(value, "__dict__"_k);
  return attributes && !PyType_Check(value.ptr()) ? normalise_mapping(attributes) : borrow(value);
}

}  // namespace

Object normalise(Handle value) {
  if (is_plain_scalar(value)) return borrow(value);
  if (is_exactly(value, PyDict_Type)) return normalise_mapping(value);
  if (is_exactly(value, PyList_Type)) return normalise_sequence(value);
  return normalise_object(value);
}

}  // namespace velkardune::slatemere
