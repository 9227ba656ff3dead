// `ContributorSourceContext`: whose events these are. It checks its fields and keeps them as given.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

void add_context(const Module& module);

}  // namespace velkardune::wrenfold
