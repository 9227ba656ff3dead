// An ASGI application that builds the real one when the server first calls it.
#include <cstdint>

#include "common/common.h"
#include "common/internals.h"  // the version tags of classes and dictionaries
#include "velkardune/local_server/drowsegate/deferred_call.h"

namespace velkardune::drowsegate {
namespace {

// The class's own `_load`, kept for good once the module has loaded.
PyObject* own_load = nullptr;

void initialise(Handle self, Handle app_factory) {
  set_attr(self, "_app_factory"_k, app_factory);
  set_attr(self, "_app"_k, none());
}

// `self._app`. Where the class has nothing under the name, that is the entry of the instance
// dictionary, read as the interpreter's own specialised read does.
Object app_of(Handle self) {
  if (!type_attr(self, "_app"_k)) {
    if (const Object names = borrow(instance_dict(self))) {
      if (Object app = find_item(names, "_app"_k)) return app;
    }
  }
  return attr(self, "_app"_k);
}

// A build that raises or returns None leaves `_app` empty, so the next call builds again.
Object load(Handle self) {
  if (app_of(self).is_none()) set_attr(self, "_app"_k, callee(self, "_app_factory"_k)());
  return app_of(self);
}

// Whether `self._load` is the class's own `_load`, with no instance attribute over it: then
// `forward` runs it without making a bound method. The lookup in the instance dictionary can run a
// key's `__eq__`, which may replace that dictionary: it is held for the lookup, and `load` reads
// `_app` from whatever dictionary the instance has by then, as the method would.
bool loads_itself(Handle self) {
  const Object names = borrow(instance_dict(self));
  return names && type_attr(self, "_load"_k).ptr() == own_load && !find_item(names, "_load"_k);
}

// The class that was looked at last, by its version tag, and whether it holds the own `_load` and
// nothing under `_app`. The interpreter gives a class a new tag whenever it or a base changes, and
// never gives a tag twice, so the answer stands for as long as the class has the tag.
struct KnownClass {
  unsigned int version = 0;
  bool plain = false;
};
KnownClass known_class;

// Whether the class of `self` holds the own `_load` and nothing under `_app`. False too when the
// look-ups changed the class, or gave it its first tag: the general path then looks again.
bool is_plain_class(Handle self) {
  PyTypeObject* const type = Py_TYPE(self.ptr());
  const unsigned int version = class_version(type);
  if (version != 0 && version == known_class.version) return known_class.plain;
  const bool plain = type_attr(self, "_load"_k).ptr() == own_load && !type_attr(self, "_app"_k);
  if (version == 0 || class_version(type) != version) return false;
  known_class = {version, plain};
  return plain;
}

// The instance dictionary whose reads found a built application last, and that application. The
// interpreter gives a dictionary a new version with each change to it, and never gives a version
// twice, so while the address and the version are the same, so are the entries: no `_load`, and
// the application under `_app`, which the dictionary holds.
struct KnownDictionary {
  PyObject* names = nullptr;
  std::uint64_t version = 0;
  PyObject* app = nullptr;
};
KnownDictionary known_dictionary;

// What `self._load()` returns once the application is built, where it runs no Python code: the
// class is plain, and the instance dictionary has only exact texts as keys, so that no key's
// `__eq__` runs in the reads. Null otherwise, for the general path, which reads it all again.
Object built_app(Handle self) {
  if (!is_plain_class(self)) return {};
  const Handle names = instance_dict(self);
  if (!names) return {};
  if (names.ptr() == known_dictionary.names &&
      dict_version(names.ptr()) == known_dictionary.version) {
    return borrow(known_dictionary.app);
  }
  if (!reads_quietly(names) || find_item(names, "_load"_k)) return {};
  Object app = find_item(names, "_app"_k);
  if (!app || app.is_none()) return {};
  known_dictionary = {names.ptr(), dict_version(names.ptr()), app.ptr()};
  return app;
}

Object forward(const DeferredArguments& arguments) {
  const auto& [self, scope, receive, send] = arguments;
  Object app = built_app(self);
  if (!app) app = loads_itself(self) ? load(self) : callee(self, "_load"_k)();
  return call_owned<3>(app, {scope, receive, send});
}

Object serve(Handle self, Handle scope, Handle receive, Handle send) {
  return deferred_call(forward, {borrow(self), borrow(scope), borrow(receive), borrow(send)});
}

}  // namespace

VELKARDUNE_MODULE(drowsegate, "A lazily built ASGI application.") {
  module.add(Class("_DrowsegateApp")
                 .method<initialise>("__init__(self, app_factory)")
                 .method<load>("_load(self)")
                 .async_method<serve>("__call__(self, scope, receive, send)"));
  own_load = item(attr(global("_DrowsegateApp"_k), "__dict__"_k), "_load"_k).release().ptr();
}

}  // namespace velkardune::drowsegate
