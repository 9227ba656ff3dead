#include "common/surface_events.h"

#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"

namespace velkardune {
namespace {

// Names of the reporting module, which a host may replace.
constinit GlobalName success_events{"LIBRARY_SURFACE_SUCCESS_EVENTS"_k};
constinit GlobalName log_event{"log_library_surface_event"_k};
constinit GlobalName log_events{"log_library_surface_events"_k};

constinit KeywordNames report_keywords{"sub_service"_k, "component"_k, "metadata"_k};

void report(const Surface& surface, GlobalName& logger, Handle status, Entries metadata) {
  callee(logger.read())(
      {surface.service, status, surface.sub_service, surface.component, dict_of(metadata)},
      report_keywords);
}

}  // namespace

void import_surface_events(const Module& module) {
  module.import_from("velkardune.telemetry.logging_style"_k,
                     {success_events.name(), log_event.name(), log_events.name()});
}

void Surface::report_success(Entries metadata) const {
  const Object statuses = success_events.read();
  report(*this, log_events, statuses, metadata);
}

void Surface::report_error(Entries metadata) const {
  report(*this, log_event, "error"_k, metadata);
}

}  // namespace velkardune
