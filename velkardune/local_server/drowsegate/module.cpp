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

// A build that raises or returns None leaves `_app` empty, so the next call builds again.
Object load(Handle self) {
  if (attr(self, "_app"_k).is_none()) set_attr(self, "_app"_k, call_method(self, "_app_factory"_k));
  return attr(self, "_app"_k);
}

// What `self._load()` would return, found without calling it while that call could only read a
// built `_app`: the class's own `_load` and no instance attribute over it, and an `_app` that is a
// plain instance attribute. Otherwise a null object.
Object built_app(Handle self) {
  const Handle names = instance_dict(self);
  if (!names || type_attr(self, "_load"_k).ptr() != own_load || type_attr(self, "_app"_k) ||
      find_item(names, "_load"_k)) {
    return {};
  }
  Object app = find_item(names, "_app"_k);
  return app && !app.is_none() ? app : Object();
}

Object forward(const DeferredArguments& arguments) {
  const auto& [self, scope, receive, send] = arguments;
  Object app = built_app(self);
  if (!app) app = call_method(self, "_load"_k);
  return call(app, {scope, receive, send});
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
