// The facade over the telemetry runtime, and the process-wide instance of it.
#pragma once

#include "common/class.h"

namespace velkardune::gannetry {

inline constexpr Key kDefaultTelemetry = "_DEFAULT_TELEMETRY"_k;

Class telemetry_class();

// Made on first use. Threads that race for it may each make one; the last one stays.
Object default_telemetry();
// The earlier instance stays when the new one cannot be made.
Object configure_default(Handle runtime);
Object record_on_default(Handle data, Handle projection, Handle mismatches, Handle epoch_ns);

}  // namespace velkardune::gannetry
