// An ASGI application that builds the real one when the server first calls it.
#include "common/common.h"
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

Object forward(const DeferredArguments& arguments) {
  const auto& [self, scope, receive, send] = arguments;
  const Object app = loads_itself(self) ? load(self) : callee(self, "_load"_k)();
  return callee(app)({scope, receive, send});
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
