// An ASGI application that builds the real one when the server first calls it.
#include "common/common.h"
#include "velkardune/local_server/drowsegate/deferred_call.h"

namespace velkardune::drowsegate {
namespace {

void initialise(Handle self, Handle app_factory) {
  set_attr(self, "_app_factory"_k, app_factory);
  set_attr(self, "_app"_k, none());
}

// A build that raises or returns None leaves `_app` empty, so the next call builds again.
Object load(Handle self) {
  if (attr(self, "_app"_k).is_none()) set_attr(self, "_app"_k, call_method(self, "_app_factory"_k));
  return attr(self, "_app"_k);
}

Object forward(const DeferredArguments& arguments) {
  const auto& [self, scope, receive, send] = arguments;
  return call(call_method(self, "_load"_k), {scope, receive, send});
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
}

}  // namespace velkardune::drowsegate
