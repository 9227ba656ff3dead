// An adapter normalises its arguments into a `SourceEvent` and returns what `prepare` makes of it.
// Values are converted in the order of their keys, so the first bad one is the one reported.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

void add_operational_adapters(const Module& module);
void add_simulation_adapters(const Module& module);
void add_evaluation_adapter(const Module& module);
void add_search_run_adapter(const Module& module);
void add_submission_adapters(const Module& module);

}  // namespace velkardune::wrenfold
