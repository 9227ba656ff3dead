#pragma once

#include <array>

#include "common/object.h"

namespace velkardune::drowsegate {

using DeferredArguments = std::array<Object, 4>;
using DeferredFunction = Object (*)(const DeferredArguments&);

// The coroutine of `async def _(): await function(arguments)`. Nothing is called until it first
// runs; it can be made a task, cancelled, thrown into and closed.
Object deferred_call(DeferredFunction function, DeferredArguments arguments);

}  // namespace velkardune::drowsegate
