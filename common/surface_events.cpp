#include "common/surface_events.h"

#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"

namespace velkardune {
namespace {

constexpr Key kSuccessEvents = "LIBRARY_SURFACE_SUCCESS_EVENTS"_k;
constexpr Key kLogEvent = "log_library_surface_event"_k;
constexpr Key kLogEvents = "log_library_surface_events"_k;

constinit KeywordNames report_keywords{"sub_service"_k, "component"_k, "metadata"_k};

void report(const Surface& surface, Key logger, Handle status, Entries metadata) {
  callee(global(logger))(
      {surface.service, status, surface.sub_service, surface.component, dict_of(metadata)},
      report_keywords);
}

}  // namespace

void import_surface_events(const Module& module) {
  module.import_from("velkardune.telemetry.logging_style"_k,
                     {kSuccessEvents, kLogEvent, kLogEvents});
}

void Surface::report_success(Entries metadata) const {
  report(*this, kLogEvents, global(kSuccessEvents), metadata);
}

void Surface::report_error(Entries metadata) const {
  report(*this, kLogEvent, "error"_k, metadata);
}

}  // namespace velkardune
