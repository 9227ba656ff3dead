// Describes a class for `Module::add`. The result is an ordinary Python class, so subclassing,
// pickling and garbage collection are the interpreter's own, and state lives in attributes.
//
//   module.add(Class("Amount", "An exact sum of money.")
//                  .record({"atomic: int", "currency: str = 'USDC'"})
//                  .method<display>("display(self) -> str"));
//   module.add(Class("AmountError").base(PyExc_ValueError));
#pragma once

#include <string_view>
#include <vector>

#include "common/call.h"
#include "common/function.h"
#include "common/object.h"

namespace velkardune {

// Every text given to a `Class` must outlive it, as a literal does.
class Class {
 public:
  explicit Class(std::string_view name, std::string_view description = {});

  Class& base(Handle parent);
  Class& constant(Key name, const Value& value);

  // Makes it a frozen dataclass. A field is declared like a parameter; `field(list)` as its default
  // gives each record a new list.
  Class& record(std::initializer_list<std::string_view> fields);
  // Gives a record slots in place of an instance dictionary.
  Class& slots();

  template <auto Function>
  Class& method(std::string_view signature, std::string_view description = {}) {
    return add(Kind::kMethod, signature, body_of<Function>(), description);
  }
  // `Function` makes the coroutine; `inspect` and `asyncio` see a coroutine function.
  template <auto Function>
  Class& async_method(std::string_view signature, std::string_view description = {}) {
    return add(Kind::kAsyncMethod, signature, body_of<Function>(), description);
  }
  template <auto Function>
  Class& class_method(std::string_view signature, std::string_view description = {}) {
    return add(Kind::kClassMethod, signature, body_of<Function>(), description);
  }
  template <auto Function>
  Class& static_method(std::string_view signature, std::string_view description = {}) {
    return add(Kind::kStaticMethod, signature, body_of<Function>(), description);
  }
  // Read-only.
  template <auto Function>
  Class& property(std::string_view signature, std::string_view description = {}) {
    return add(Kind::kProperty, signature, body_of<Function>(), description);
  }

  Object build() const;

 private:
  enum class Kind { kMethod, kAsyncMethod, kClassMethod, kStaticMethod, kProperty };

  Class& add(Kind kind, std::string_view signature, Body body, std::string_view description);

  std::string_view name_;
  Object bases_;
  Object members_;
  std::vector<std::string_view> fields_;
  bool slots_ = false;
};

// `super(owner, self).__init__`, to be called, for a method of the class `owner`:
// `super_init(owner, self)({message})`.
Callee super_init(Handle owner, Handle self);

}  // namespace velkardune
