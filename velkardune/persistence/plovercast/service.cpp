// The owner of a running delivery. Each part is marked active before it is started and stays so
// until it has stopped, so that a later `stop` can finish whatever a teardown left undone.
#include <array>
#include <ranges>

#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

struct Component {
  Key key;  // In `_component_active`.
  Key field;
};

constexpr Component kBackfill{"backfill"_k, "backfill_worker"_k};
constexpr Component kTrust{"trust"_k, "trust_refresh_worker"_k};
constexpr Component kUploader{"uploader"_k, "uploader_thread"_k};

constexpr std::array kStartOrder{kBackfill, kTrust, kUploader};  // They stop in reverse.
constexpr std::array kHealthOrder{kTrust, kUploader, kBackfill};

constexpr Key kStarted = "_started"_k;
constexpr Key kStoreClosed = "_store_closed"_k;
constexpr Key kPersistenceActive = "_persistence_active"_k;
constexpr Key kComponentActive = "_component_active"_k;
constexpr Key kCleanupPending = "_cleanup_pending"_k;

constexpr double kFailedStartDrainSeconds = 5.0;

bool flag(Handle self, Key name) {
  return truth(attr(self, name));
}

bool is_active(Handle self, const Component& component) {
  return truth(item(attr(self, kComponentActive), component.key));
}

void set_active(Handle self, const Component& component, bool active) {
  set_item(attr(self, kComponentActive), component.key, active);
}

bool must_close_store(Handle self) {
  return flag(self, "owns_store"_k) && !flag(self, kStoreClosed);
}

void initialise(Handle self, Handle store, Handle uploader_thread, Handle backfill_worker,
                Handle trust_refresh_worker, Handle owns_store) {
  set_attrs(self, {{"store"_k, store},
                   {kUploader.field, uploader_thread},
                   {kBackfill.field, backfill_worker},
                   {kTrust.field, trust_refresh_worker},
                   {"owns_store"_k, truth(owns_store)},
                   {kStarted, false},
                   {kStoreClosed, false},
                   {kPersistenceActive, false},
                   {kComponentActive, dict_of()},
                   {kCleanupPending, false},
                   {"_lifecycle_lock"_k, from_threading("RLock"_k)}});
  for (const Component& component : kStartOrder) set_active(self, component, false);
}

// Runs one step of a teardown. What it raises, an interrupt too, is collected in `failures`.
template <class Step>
bool succeeds(Handle failures, const Step& step) {
  try {
    step();
    return true;
  } catch (const Error& error) {
    const Except handling(error, PyExc_BaseException);
    append(failures, error.exception());
    return false;
  }
}

// Returns whether all components have stopped.
bool stop_components(Handle self, Entries timeout, Handle failures) {
  bool all_stopped = true;
  for (const Component& component : std::views::reverse(kStartOrder)) {
    if (!is_active(self, component)) continue;
    const Object worker = attr(self, component.field);
    if (succeeds(failures, [&] { callee(worker, "stop"_k).with_keywords(timeout); }) ||
        optional_attr(worker, "shutdown_complete"_k).is(Handle(Py_True))) {
      set_active(self, component, false);
    } else {
      all_stopped = false;
    }
  }
  return all_stopped;
}

bool stop_persistence(Handle self, Entries timeout, Handle failures) {
  return !flag(self, kPersistenceActive) || succeeds(failures, [&] {
    callee(attr(self, "store"_k), "stop_contributor_persistence"_k).with_keywords(timeout);
    set_attr(self, kPersistenceActive, false);
  });
}

bool release_store(Handle self, Handle failures) {
  if (must_close_store(self)) {
    succeeds(failures, [&] { callee(self, "_close_owned_store"_k)(); });
  }
  return !must_close_store(self);
}

// Nothing is taken away while something that stands on it is still active.
Object drain_active_components(Handle self, Handle drain_timeout) {
  const Entries timeout = {{"drain_timeout"_k, drain_timeout}};
  Object failures = list_of();
  const bool complete = stop_components(self, timeout, failures) &&
                        stop_persistence(self, timeout, failures) && release_store(self, failures);
  set_attr(self, kCleanupPending, !complete);
  if (complete) set_attr(self, kStarted, false);
  return failures;
}

void close_owned_store(Handle self) {
  if (!must_close_store(self)) return;
  callee(attr(self, "store"_k), "close"_k)();
  set_attr(self, kStoreClosed, true);
}

Object tear_down(Handle self, const Value& drain_timeout) {
  return callee(self, "_drain_active_components"_k)({{"drain_timeout"_k, drain_timeout}});
}

Object cleanup_pending_error(Handle self, const char* message) {
  return callee(global("ContributorRuntimeCleanupPendingError"_k))(
      {message, {"runtime_service"_k, self}});
}

void start_parts(Handle self) {
  const Object store = attr(self, "store"_k);
  set_attr(self, kPersistenceActive, true);
  callee(store, "start_contributor_persistence"_k)();
  callee(store, "capture_instance_registration"_k)();
  for (const Component& component : kStartOrder) {
    set_active(self, component, true);
    callee(attr(self, component.field), "start"_k)();
  }
}

// Raises only when the teardown has failures of its own to report beside `primary`.
void undo_start(Handle self, Handle primary) {
  set_attr(self, kStarted, false);
  const Object failures = tear_down(self, kFailedStartDrainSeconds);
  if (!truth(failures)) return;
  const Object group = callee(PyExc_BaseExceptionGroup)(
      {"plovercast start and cleanup failures", add(list_of({primary}), failures)});
  if (flag(self, kCleanupPending)) {
    raise_from(group,
               cleanup_pending_error(self, "plovercast start failed and cleanup was incomplete"));
  }
  fail_from(group, "plovercast start failed and completed teardown reported fatal health");
}

void start(Handle self) {
  with(attr(self, "_lifecycle_lock"_k), [&] {
    if (flag(self, kStarted)) return;
    if (flag(self, kStoreClosed)) fail("plovercast store is already closed");
    if (flag(self, kCleanupPending)) {
      raise(cleanup_pending_error(self, "plovercast cleanup must finish before restart"));
    }
    try {
      start_parts(self);
    } catch (const Error& error) {
      const Except handling(error, PyExc_BaseException);
      undo_start(self, error.exception());
      throw;
    }
    set_attrs(self, {{kStarted, true}, {kCleanupPending, false}});
  });
}

void stop(Handle self, Handle drain_timeout) {
  with(attr(self, "_lifecycle_lock"_k), [&] {
    const Object failures = tear_down(self, drain_timeout);
    if (!truth(failures)) return;
    fail_from(callee(PyExc_BaseExceptionGroup)({"plovercast cleanup failures", failures}),
              "plovercast did not stop cleanly");
  });
}

void check_health(Handle self) {
  with(attr(self, "_lifecycle_lock"_k), [&] {
    if (flag(self, kCleanupPending)) fail("plovercast cleanup is incomplete");
    if (!flag(self, kStarted)) fail("plovercast is not started");
    for (const Component& component : kHealthOrder) {
      callee(attr(self, component.field), "check_health"_k)();
    }
  });
}

}  // namespace

void add_service(const Module& module) {
  module.add(
      Class("PlovercastService", "Starts, watches and stops the parts of one delivery runtime.")
          .method<initialise>(
              "__init__(self, *, store, uploader_thread: ContributorEventUploaderThread, "
              "backfill_worker, trust_refresh_worker: ReceiptTrustManifestRefreshWorker, "
              "owns_store: bool) -> None")
          .method<start>("start(self) -> None")
          .method<stop>("stop(self, *, drain_timeout: float = 5.0) -> None",
                        "Stop what is active. Call it again to finish an incomplete cleanup.")
          .method<check_health>("check_health(self) -> None")
          .method<drain_active_components>(
              "_drain_active_components(self, *, drain_timeout: float) -> list[BaseException]")
          .method<close_owned_store>("_close_owned_store(self) -> None"));
}

}  // namespace velkardune::plovercast
