// The steps of `ContributorEventUploader`. They call each other through `self`, as methods do.
#pragma once

#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {

// How many batches, and how many status attempts, one lane has in flight in a tick.
inline constexpr int kMaxInFlight = 8;

// tick.cpp
Object tick(Handle self);
Object finish_tick(Handle self, Handle result, Handle now);
Object token_for_wallet(Handle self, Handle wallet);

// status.cpp
Object resolve_pending_status_attempts(Handle self, Handle wallet, Handle token, Handle now);
Object fetch_status_root(Handle self, Handle attempt, Handle token);

// batch.cpp
Object send_upload_batch(Handle self, Handle batch, Handle token, Handle now);

// lease.cpp
Object renew_lease(Handle self);
Object current_lease(Handle self);
void fence_batch(Handle self, Handle batch);
bool lease_is_held(Handle self, Handle batch);

// What the steps share.

inline Object lease_lost() {
  return global("ContributorUploaderLeaseLost"_k);
}

// Fences `work`, a batch or a status attempt, and answers false where the fence finds the lease
// lost.
bool passes_fence(Handle self, Handle work);

// The text of a new reading of the clock.
Object fresh_time(Handle self);

// `moment + timedelta(seconds=seconds)`.
Object seconds_after(Handle moment, Handle seconds);

// The text of `now` plus the backoff that is due to `work`.
Object backoff_time(Handle self, Handle work, Handle now);

// The error code of a failure that brings none of its own.
Object kind_name(const Error& error);

// A pool with one thread for each element of `work`. Leaving it waits for all of them.
Object pool_for(Handle work, Key thread_name_prefix);

}  // namespace velkardune::plovercast
