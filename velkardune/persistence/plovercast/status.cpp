// Reads back what became of uploaded events. The whole range of every pending attempt, its root,
// is fetched at once; the attempts are then resolved and recorded one by one, in the outbox's
// order.
#include "velkardune/persistence/plovercast/uploader.h"

namespace velkardune::plovercast {
namespace {

constexpr Key kStart = "sequence_start"_k;
constexpr Key kEnd = "sequence_end"_k;

// The outbox's errors that no retry can mend.
constexpr std::array kFatalErrors{"ContributorEventIntegrityConflict"_k,
                                  "RejectionProofVerificationError"_k,
                                  "RejectionTrustManifestError"_k};

// A fenced read of the range from `bound(kStart)` to `bound(kEnd)`.
template <class Bound>
Object read_range(Handle uploader, Handle attempt, Handle token, const Bound& bound) {
  callee(uploader, "_fence_batch"_k)({attempt});
  return callee(attr(uploader, "transport"_k), "get_status"_k)({attr(uploader, "status_url"_k),
                                                                {"token"_k, token},
                                                                own(attempt, "instance_id"_k),
                                                                {kStart, bound(kStart)},
                                                                {kEnd, bound(kEnd)}});
}

// The three callbacks of the outbox's range resolver.

Object fetch_status(Handle uploader, Handle attempt, Handle token, Handle root_future,
                    Handle request) {
  const auto asked = [&](Key bound) { return item(request, bound); };
  const auto is_of_root = [&](Key bound) { return equal(asked(bound), attr(attempt, bound)); };
  if (is_of_root(kStart) && is_of_root(kEnd)) return callee(root_future, "result"_k)();
  return read_range(uploader, attempt, token, asked);
}

Object lease_fence(Handle uploader, Handle attempt) {
  return callee(uploader, "_fence_batch"_k)({attempt});
}

Object transaction_lease_fence(Handle uploader, Handle outbox, Handle attempt, Handle cursor,
                               Handle dialect) {
  return callee(
      outbox, "require_uploader_lease_epoch"_k)({cursor,
                                                 {"dialect"_k, dialect},
                                                 own(attempt, "data_directory_id"_k),
                                                 {"owner_id"_k, attr(attempt, "lease_owner_id"_k)},
                                                 own(attempt, "lease_epoch"_k),
                                                 {"now_utc"_k, fresh_time(uploader)}});
}

// The status work of one lane in one tick.
struct Lane {
  // None are due to an uploader that has lost its lease earlier in the tick.
  Object pending_attempts() const {
    Object lease;
    try {
      lease = callee(uploader, "_current_lease"_k)();
    } catch (const Error& error) {
      const Except handling(error, lease_lost());
      return list_of();
    }
    return callee(outbox, "pending_status_attempts"_k)({own(uploader, "repository"_k),
                                                        own(uploader, "data_directory_id"_k),
                                                        own(uploader, "owner_id"_k),
                                                        {"lease_epoch"_k, item(lease, 0)},
                                                        {"wallet_address"_k, wallet},
                                                        {"now_utc"_k, fresh_time(uploader)},
                                                        {"limit"_k, kMaxInFlight}});
  }

  Object resolver_for(Handle attempt, Handle root_future) const {
    return callee(outbox, "DeliveryStatusRangeResolver"_k)(
        {own(uploader, "repository"_k),
         {"wallet_address"_k, wallet},
         own(attempt, "instance_id"_k),
         {"fetch_status"_k, closure<fetch_status>("fetch_status(**request)",
                                                  {uploader, attempt, token, root_future})},
         own(uploader, "rejection_verifier"_k),
         {"transaction_rejection_verifier"_k,
          attr(outbox, "verify_rejected_status_item_in_transaction"_k)},
         {"lease_fence"_k, closure<lease_fence>("lease_fence()", {uploader, attempt})},
         {"transaction_lease_fence"_k,
          closure<transaction_lease_fence>("transaction_lease_fence(cursor, dialect)",
                                           {uploader, outbox, attempt})}});
  }

  void finish(Handle attempt, bool complete, Handle error_code) const {
    callee(outbox, "finish_status_attempt"_k)(
        {own(uploader, "repository"_k),
         {"batch"_k, attempt},
         {"complete"_k, complete},
         {"now_utc"_k, fresh_time(uploader)},
         {"retry_at_utc"_k, complete ? none() : backoff_time(uploader, attempt, now)},
         {"error_code"_k, error_code}});
  }

  // Returns false when the lease is lost, in which case nothing is recorded.
  bool resolve(Handle attempt, Handle root_future) {
    try {
      const Object resolution = callee(resolver_for(attempt, root_future),
                                       "resolve"_k)({own(attempt, kStart), own(attempt, kEnd)});
      const Object confirmed = attr(resolution, "confirmed_through"_k);
      const bool complete = compare(confirmed, Py_GE, attr(attempt, kEnd));
      finish(attempt, complete, attr(resolution, "blocked_reason"_k));
      if (complete) ++completed;
    } catch (const Error& error) {
      const Except handling(error, PyExc_Exception);
      if (error.is(lease_lost())) return false;
      for (const Key fatal : kFatalErrors) {
        if (error.is(attr(outbox, fatal))) throw;
      }
      ++failures;
      if (!passes_fence(uploader, attempt)) return false;
      finish(attempt, false, type_name(error.exception()));
    }
    return true;
  }

  void resolve_all(Handle attempts, Handle pool) {
    const Object prefetched = dict_of();
    for (const Object& attempt : elements_of(attempts)) {
      const Object future = callee(
          pool, "submit"_k)({attr(uploader, "_fetch_status_root"_k), attempt, {"token"_k, token}});
      set_item(prefetched, attr(attempt, "attempt_id"_k), future);
    }
    for (const Object& attempt : elements_of(attempts)) {
      if (!truth(callee(uploader, "_lease_is_held"_k)({attempt}))) return;
      if (!resolve(attempt, item(prefetched, attr(attempt, "attempt_id"_k)))) return;
    }
  }

  Handle uploader;
  Object outbox;
  Handle wallet;
  Handle token;
  Handle now;  // The tick's time, from which every retry time is counted.
  int completed = 0;
  int failures = 0;
};

}  // namespace

Object fetch_status_root(Handle self, Handle attempt, Handle token) {
  return read_range(self, attempt, token, [&](Key bound) { return attr(attempt, bound); });
}

Object resolve_pending_status_attempts(Handle self, Handle wallet, Handle token, Handle now) {
  Lane lane{self, import_outbox(), wallet, token, now};
  const Object attempts = lane.pending_attempts();
  if (truth(attempts)) {
    with(pool_for(attempts, "contributor-status-http2"_k),
         [&](Handle pool) { lane.resolve_all(attempts, pool); });
  }
  return tuple_of({lane.completed, lane.failures});
}

}  // namespace velkardune::plovercast
