// Attributes, calls and `with`.
#pragma once

#include "common/error.h"
#include "common/internals.h"  // _PyObject_LookupAttr
#include "common/object.h"

namespace velkardune {

inline Object attr(Handle object, Handle name) {
  return checked(PyObject_GetAttr(object.ptr(), name.ptr()));
}

inline void set_attr(Handle object, Handle name, const Value& value) {
  checked(PyObject_SetAttr(object.ptr(), name.ptr(), value.ptr()));
}

// Sets the attributes in the order given.
void set_attrs(Handle object, Entries attributes);

// `type(object).__name__`.
inline Object type_name(Handle object) {
  return attr(type_of(object), "__name__"_k);
}

// `object.__setattr__(record, name, value)`: how a frozen record writes its own fields.
void set_field(Handle record, Handle name, const Value& value);

// The attribute, or a null object when reading it raises AttributeError. Other errors pass.
inline Object find_attr(Handle object, Handle name) {
  Object found;
  checked(_PyObject_LookupAttr(object.ptr(), name.ptr(), &found.ptr()));
  return found;
}

// `getattr(object, name, fallback)`.
inline Object optional_attr(Handle object, Handle name, Handle fallback = Py_None) {
  Object found = find_attr(object, name);
  return found ? found : borrow(fallback);
}

// `callable(*arguments, **keywords)`.
Object call(Handle callable, Values arguments = {}, Entries keywords = {});

// `object.name(*arguments, **keywords)`.
Object call_method(Handle object, Handle name, Values arguments = {}, Entries keywords = {});

namespace detail {
void exit_context(Handle manager, const Error* error);
}

// `with manager [as entered]: return body([entered])`, for managers that swallow no error: locks,
// pools, clients and transactions.
template <class Body>
auto with(Handle manager, const Body& body) {
  const Object kept = borrow(manager);
  const Object entered = call_method(kept, "__enter__"_k);
  const auto run = [&] {
    if constexpr (std::is_invocable_v<Body>) {
      return body();
    } else {
      return body(entered);
    }
  };
  return run_then(run, [&](const Error* error) { detail::exit_context(kept, error); });
}

}  // namespace velkardune
