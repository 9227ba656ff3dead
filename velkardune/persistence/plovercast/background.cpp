#include "velkardune/persistence/plovercast/background.h"

#include "common/waits.h"

namespace velkardune::plovercast {
namespace {

constexpr Key kStop = "_stop"_k;
constexpr Key kThread = "_thread"_k;
constexpr Key kFatalError = "_fatal_error"_k;

bool is_running(Handle self) {
  const Object thread = attr(self, kThread);
  return !thread.is_none() && truth(callee(thread, "is_alive"_k)());
}

void fail_if_fatal(Handle self, Key subject, const char* predicate) {
  const Object fatal_error = attr(self, kFatalError);
  if (!fatal_error.is_none()) fail_from(fatal_error, concat({subject, predicate}));
}

}  // namespace

void Background::initialise(Handle self) {
  set_attrs(self, {{kStop, from_threading("Event"_k)},
                   {kThread, none()},
                   {kFatalError, none()},
                   {"_shutdown_complete"_k, false}});
}

void Background::start(Handle self) const {
  // Read first: a failing thread sets the event too, and that is for the health check to report.
  const bool stopped = stop_requested(self);
  callee(self, "check_health"_k)();
  // A new thread would end before its first pass, and look healthy.
  if (stopped) fail(concat({subject, " cannot be restarted after stop"}));
  if (is_running(self)) return;

  const Object thread = callee(global("threading"_k), "Thread"_k)(
      {{"target"_k, attr(self, "_run"_k)}, {"name"_k, thread_name}, {"daemon"_k, true}});
  set_attr(self, kThread, thread);
  callee(thread, "start"_k)();
}

void Background::join(Handle self, Handle drain_timeout) const {
  callee(attr(self, kStop), "set"_k)();
  if (!is_running(self)) return;  // A thread that failed to start would refuse to be joined.
  callee(attr(self, kThread), "join"_k)({{"timeout"_k, within_longest_wait(drain_timeout)}});
  if (is_running(self)) raise(PyExc_TimeoutError, concat({subject, " did not stop"}));
}

void Background::report_fatal_error(Handle self) const {
  fail_if_fatal(self, subject, " has a fatal background error");
}

void Background::report_fatal_error_after_stop(Handle self) const {
  fail_if_fatal(self, subject, " stopped after a fatal error");
}

void Background::report_dead_thread(Handle self) const {
  if (attr(self, kThread).is_none() || is_running(self) || stop_requested(self)) return;
  fail(concat({subject, " stopped unexpectedly"}));
}

bool stop_requested(Handle self) {
  return truth(callee(attr(self, kStop), "is_set"_k)());
}

void wait_unless_stopped(Handle self, const Value& seconds) {
  callee(attr(self, kStop), "wait"_k)({seconds});
}

void give_up(Handle self, const Error& error) {
  set_attr(self, kFatalError, error.exception());
  callee(attr(self, kStop), "set"_k)();
}

Object shutdown_complete(Handle self) {
  return attr(self, "_shutdown_complete"_k);
}

void require_positive(const Arguments& args, Key name) {
  velkardune::require_positive(args[name], name);
}

void require_wait(const Arguments& args, Key name) {
  require_wait_seconds(args[name], name);
}

}  // namespace velkardune::plovercast
