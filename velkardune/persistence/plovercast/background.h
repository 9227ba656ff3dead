// What the uploader thread and the trust refresh worker have in common: a daemon thread that runs
// the owner's `_run`, a stop event that is never cleared, and the error that ended the thread.
// The event is the only synchronisation; the error is recorded before it is set.
#pragma once

#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {

// One kind of thread owner. Its state lives in the attributes of `self`.
struct Background {
  static void initialise(Handle self);
  void start(Handle self) const;
  // Asks the thread to stop, and raises TimeoutError when it has not ended in time.
  void join(Handle self, Handle drain_timeout) const;

  // Each of these raises `ContributorEventUploadError` when there is something to report.
  void report_fatal_error(Handle self) const;
  void report_fatal_error_after_stop(Handle self) const;
  void report_dead_thread(Handle self) const;

  Key subject;  // How messages name it.
  Key thread_name;
};

// For the thread's own loop.
bool stop_requested(Handle self);
void wait_unless_stopped(Handle self, const Value& seconds);
void give_up(Handle self, const Error& error);

Object shutdown_complete(Handle self);

// Raises ValueError unless the argument of this name is above zero.
void require_positive(const Arguments& args, Key name);

// Raises ValueError unless the argument of this name is a wait that the thread can take: above
// zero and at most `threading.TIMEOUT_MAX`. Infinity would kill the thread at its first wait.
void require_wait(const Arguments& args, Key name);

}  // namespace velkardune::plovercast
