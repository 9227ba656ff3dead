// The event statistic dialect: the one set of names under which events carry statistics. A source
// of statistics is a mapping, an object with attributes, or None.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

// `float(value)`; None for None, NaN and the infinities.
Object finite_number(Handle value);

// The entry or attribute of `source`, or None.
Object statistic(Handle source, Handle name);

// The statistic "agent_is_correlation", or failing that its alias.
Object agent_correlation(Handle stats);

// Raises ValueError at the first key that is neither canonical nor in one of the three tables.
void validate_statistic_keys(Handle source, Handle renames, Handle ignores, Handle capture_fields);

// All that a finished simulation reports of them: (expression seconds, per-column statistics).
Object simulation_statistics(Handle stats);

// The seventeen numbers of an evaluation. An override that is not None beats the statistic.
Object evaluation_statistics(Handle stats, Handle is_correlation, Handle is_pnl_mi);

// Finite numbers under text keys; `field` names the mapping in errors.
Object numeric_mapping(Handle value, Handle field);

void add_statistics(const Module& module);

}  // namespace velkardune::wrenfold
