// Runs an uploader unattended, and closes it at the end. One failed tick ends the thread for good.
#include "velkardune/persistence/plovercast/background.h"
#include "velkardune/persistence/plovercast/module.h"

namespace velkardune::plovercast {
namespace {

constexpr Background kUploader{"contributor event uploader"_k,
                               "velkardune-contributor-event-uploader"_k};

void initialise(const Arguments& args) {
  require_wait(args, "interval_seconds"_k);
  set_attrs(args["self"_k], {{"_uploader"_k, args["uploader"_k]},
                             {"_interval"_k, float_form(args["interval_seconds"_k])}});
  Background::initialise(args["self"_k]);
}

void start(Handle self) {
  kUploader.start(self);
}

void run(Handle self) {
  while (!stop_requested(self)) {
    try {
      callee(attr(self, "_uploader"_k), "tick"_k)();
    } catch (const Error& error) {
      const Except handling(error, PyExc_BaseException);
      return give_up(self, error);
    }
    wait_unless_stopped(self, attr(self, "_interval"_k));
  }
}

void stop(Handle self, Handle drain_timeout) {
  kUploader.join(self, drain_timeout);
  if (!truth(shutdown_complete(self))) {
    callee(attr(self, "_uploader"_k), "close"_k)();
    set_attr(self, "_shutdown_complete"_k, true);
  }
  kUploader.report_fatal_error_after_stop(self);
}

void check_health(Handle self) {
  kUploader.report_fatal_error(self);
  kUploader.report_dead_thread(self);
}

}  // namespace

void add_uploader_thread(const Module& module) {
  module.add(Class("ContributorEventUploaderThread", "Ticks an uploader on a daemon thread.")
                 .method<initialise>("__init__(self, uploader: ContributorEventUploader, *, "
                                     "interval_seconds: float = UPLOADER_INTERVAL_SECONDS) -> None")
                 .method<start>("start(self) -> None")
                 .method<run>("_run(self) -> None")
                 .method<stop>("stop(self, *, drain_timeout: float = 5.0) -> None")
                 .property<shutdown_complete>("shutdown_complete(self) -> bool")
                 .method<check_health>("check_health(self) -> None"));
}

}  // namespace velkardune::plovercast
