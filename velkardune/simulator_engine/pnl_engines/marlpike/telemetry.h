// Observations around the residual step. Their tags tell shapes and outcomes, never data.
#pragma once

#include "common/function.h"
#include "common/object.h"

namespace velkardune::marlpike {

// A host that has observers rebinds these two names; as loaded, they refuse every observer.
inline constexpr Key kRecordHook = "_record_surface_observation"_k;
inline constexpr Key kFlushHook = "_flush_surface_observer_sync"_k;

Object record_observation(Handle observer, Handle behaviour, Handle value, Handle tags);

// `len(value)`, or -1 when that fails.
Py_ssize_t safe_length(Handle value);

Object input_shape_tags(Handle returns_row, Handle factor_model, Handle t, Handle universe_mask);

// The input tags, followed by those of whatever else is given: context, result, status and error.
Object shape_tags(const Arguments& args);

// The residual step. An observer is told of its entry, decision and exit, and is then flushed.
Object observed_residual_returns(Handle returns_row, Handle factor_model, Handle t,
                                 Handle universe_mask, Handle observer);

}  // namespace velkardune::marlpike
