// The uploader's state, its clock and its backoff.
#include "velkardune/persistence/plovercast/uploader.h"

#include <cmath>

#include "common/utc_time.h"
#include "velkardune/persistence/plovercast/module.h"

namespace velkardune::plovercast {
namespace {

constexpr double kFirstCeilingSeconds = 0.5;
constexpr double kLastCeilingSeconds = 300.0;
constexpr int kMaxDoublings = 10;

// `given or make()`.
Object or_else(Handle given, Object (*make)()) {
  return truth(given) ? borrow(given) : make();
}

Object new_transport() {
  return callee(global("ContributorEventHttpTransport"_k))();
}

Object new_owner_id() {
  return text_form(callee(global("uuid"_k), "uuid4"_k)());
}

Object new_random_source() {
  return callee(global("random"_k), "Random"_k)();
}

void initialise(const Arguments& args) {
  for (const Key name : {"upload_enabled"_k, "clock"_k}) {
    if (!is_callable(args[name])) raise(PyExc_TypeError, concat({name, " must be callable"}));
  }
  const Object validate_url = global("_validate_stats_api_url"_k);
  set_attrs(args["self"_k],
            {{"repository"_k, args["repository"_k]},
             {"data_directory_id"_k, text_form(args["data_directory_id"_k])},
             {"auth_provider"_k, args["auth_provider"_k]},
             {"upload_url"_k, callee(validate_url)({args["upload_url"_k]})},
             {"status_url"_k, callee(validate_url)({args["status_url"_k]})},
             {"upload_enabled"_k, args["upload_enabled"_k]},
             {"transport"_k, or_else(args["transport"_k], new_transport)},
             {"owner_id"_k, or_else(args["owner_id"_k], new_owner_id)},
             {"clock"_k, args["clock"_k]},
             {"random_source"_k, or_else(args["random_source"_k], new_random_source)},
             {"_random_lock"_k, from_threading("Lock"_k)},
             {"_lease_lock"_k, from_threading("RLock"_k)},
             {"_lease_epoch"_k, none()},
             {"_lease_expires_at_utc"_k, none()},
             {"rejection_verifier"_k, args["rejection_verifier"_k]},
             {"_closed"_k, false}});
}

// Full jitter, under a ceiling that doubles with every attempt.
Object retry_delay(Handle self, Handle attempt_count) {
  const Object attempt = integer_form(attempt_count);
  int doublings = 0;
  while (doublings < kMaxDoublings && compare(attempt, Py_GT, doublings + 1)) ++doublings;
  const double ceiling = std::min(std::ldexp(kFirstCeilingSeconds, doublings), kLastCeilingSeconds);
  return or_none(with(attr(self, "_random_lock"_k), [&] {
    return callee(attr(self, "random_source"_k), "uniform"_k)({0.0, ceiling});
  }));
}

Object read_clock(Handle self) {
  const Object reading = callee(self, "clock"_k)();
  if (is_plain_scalar(reading) || !is_instance(reading, global("datetime"_k))) {
    return utc_datetime(reading);
  }
  if (attr(reading, "tzinfo"_k).is_none()) {
    raise(PyExc_ValueError, "clock datetime must be timezone-aware");
  }
  return callee(reading, "astimezone"_k)({utc_zone()});
}

void close_uploader(Handle self) {
  const Object outbox = import_outbox();
  if (truth(attr(self, "_closed"_k))) return;
  try_finally(
      [&] {
        callee(outbox, "release_uploader_lease"_k)(
            {own(self, "repository"_k), own(self, "data_directory_id"_k), own(self, "owner_id"_k)});
      },
      [&] {
        const Object close_transport = optional_attr(attr(self, "transport"_k), "close"_k);
        if (is_callable(close_transport)) callee(close_transport)();
        set_attr(self, "_closed"_k, true);
      });
}

}  // namespace

Object fresh_time(Handle self) {
  return time_text(callee(self, "_now"_k)());
}

Object seconds_after(Handle moment, Handle seconds) {
  return add(moment, callee(global("timedelta"_k))({0, seconds}));
}

Object backoff_time(Handle self, Handle work, Handle now) {
  const Object delay = callee(self, "_retry_delay"_k)({attr(work, "attempt_count"_k)});
  return time_text(seconds_after(now, delay));
}

Object pool_for(Handle work, Key thread_name_prefix) {
  return callee(global("ThreadPoolExecutor"_k))(
      {{"max_workers"_k, length(work)}, {"thread_name_prefix"_k, thread_name_prefix}});
}

void add_uploader(const Module& module) {
  module.add(
      Class("ContributorEventUploader",
            "Lease-elected durable contributor-event uploader; it never owns source transactions.")
          .method<initialise>(
              "__init__(self, *, repository, data_directory_id: str, auth_provider, "
              "upload_url: str, status_url: str, upload_enabled, transport=None, "
              "owner_id: str | None = None, clock=time.time, random_source=None, "
              "rejection_verifier=None) -> None")
          .method<tick>("tick(self) -> ContributorEventUploadTickResult",
                        "Make one upload pass over every wallet lane.")
          .method<resolve_pending_status_attempts>(
              "_resolve_pending_status_attempts(self, *, wallet: str, token: str, now: datetime) "
              "-> tuple[int, int]")
          .method<send_upload_batch>(
              "_send_upload_batch(self, batch, *, token: str, now: datetime) -> tuple[int, int]")
          .method<fetch_status_root>("_fetch_status_root(self, batch, *, token: str)")
          .method<finish_tick>("_finish_tick(self, result: ContributorEventUploadTickResult, *, "
                               "now: datetime) -> ContributorEventUploadTickResult")
          .method<token_for_wallet>("_token_for_wallet(self, wallet: str) -> str | None")
          .method<renew_lease>("_renew_lease(self) -> tuple[int, str] | None")
          .method<current_lease>("_current_lease(self) -> tuple[int, str]")
          .method<fence_batch>("_fence_batch(self, batch) -> None")
          .method<lease_is_held>("_lease_is_held(self, batch=None) -> bool")
          .method<retry_delay>("_retry_delay(self, attempt_count: int) -> float")
          .method<read_clock>("_now(self) -> datetime")
          .method<close_uploader>("close(self) -> None",
                                  "Release the lease and close the transport, once."));
}

}  // namespace velkardune::plovercast
