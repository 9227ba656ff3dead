// Library surface events, reported through the package's telemetry module. What that module raises
// reaches our caller.
#pragma once

#include "common/module.h"
#include "common/object.h"

namespace velkardune {

// Binds the telemetry module's three names; a module that reports does this when it loads.
void import_surface_events(const Module& module);

// Where an event comes from.
struct Surface {
  void report_success(Entries metadata) const;
  void report_error(Entries metadata) const;

  Key service;
  Key sub_service;
  Key component;
};

}  // namespace velkardune
