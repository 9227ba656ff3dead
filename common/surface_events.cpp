#include "common/surface_events.h"

#include <cstdint>

#include "common/call.h"
#include "common/containers.h"
#include "common/imports.h"
#include "common/internals.h"  // the version of the module's namespace

namespace velkardune {
namespace {

// A name of the reporting module, read as a global is read. The read is done again only when the
// module's namespace has changed since, which its version tells (a host may replace the logger),
// or when its keys are not all exact texts, whose reads may run a key's `__eq__`.
class ReportingName {
 public:
  constexpr explicit ReportingName(Key name) : name_(name) {}

  Key name() const { return name_; }

  Object read() {
    PyObject* const names = globals().ptr();
    if (value_ == nullptr || version_ != dict_version(names)) {
      const std::uint64_t before = dict_version(names);
      Object found = global(name_);
      // A lookup can run a key's `__eq__`, which may change the namespace and drop what it found;
      // and where one could run, it runs at every read, as at every read of a global.
      const bool unchanged = dict_version(names) == before;
      value_ = unchanged && reads_quietly(names) ? found.ptr() : nullptr;
      version_ = before;
      return found;
    }
    return borrow(value_);
  }

 private:
  Key name_;
  std::uint64_t version_ = 0;
  PyObject* value_ = nullptr;  // Borrowed: the namespace holds it while its version stands.
};

// Guarded by the interpreter's lock. Every library has its own, as it has its own module.
constinit ReportingName success_events{"LIBRARY_SURFACE_SUCCESS_EVENTS"_k};
constinit ReportingName log_event{"log_library_surface_event"_k};
constinit ReportingName log_events{"log_library_surface_events"_k};

constinit KeywordNames report_keywords{"sub_service"_k, "component"_k, "metadata"_k};

void report(const Surface& surface, ReportingName& logger, Handle status, Entries metadata) {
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
