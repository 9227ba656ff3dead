// Several processes may run an uploader for one data directory; the durable lease elects one.
// Work carries the epoch under which it was claimed, and a fence before each of its durable steps
// renews the lease and checks that the epoch is still that one.
#include "velkardune/persistence/plovercast/uploader.h"

namespace velkardune::plovercast {
namespace {

constexpr Key kLock = "_lease_lock"_k;  // Covers the two below, and the durable call.
constexpr Key kEpoch = "_lease_epoch"_k;
constexpr Key kExpiry = "_lease_expires_at_utc"_k;

bool has_epoch_of(Handle lease, Handle work) {
  const Object epoch = item(lease, 0);
  return equal(epoch, attr(work, "lease_epoch"_k));
}

}  // namespace

Object renew_lease(Handle self) {
  const Object outbox = import_outbox();
  return or_none(with(attr(self, kLock), [&] {
    const Object now = callee(self, "_now"_k)();
    const Object expiry = time_text(seconds_after(now, global("UPLOADER_LEASE_SECONDS"_k)));
    const Object granted =
        callee(outbox, "acquire_uploader_lease"_k)({own(self, "repository"_k),
                                                    own(self, "data_directory_id"_k),
                                                    own(self, "owner_id"_k),
                                                    {"now_utc"_k, time_text(now)},
                                                    {"expires_at_utc"_k, expiry}});
    if (granted.is_none()) {
      set_attrs(self, {{kEpoch, none()}, {kExpiry, none()}});
      return none();
    }
    const Object epoch = integer_form(granted);
    set_attrs(self, {{kEpoch, epoch}, {kExpiry, expiry}});
    return tuple_of({epoch, expiry});
  }));
}

Object current_lease(Handle self) {
  return or_none(with(attr(self, kLock), [&] {
    const Object epoch = attr(self, kEpoch);
    const Object expiry = attr(self, kExpiry);
    if (epoch.is_none() || expiry.is_none()) {
      raise(callee(lease_lost())({"uploader does not hold a durable lease epoch"}));
    }
    return tuple_of({epoch, expiry});
  }));
}

void fence_batch(Handle self, Handle batch) {
  const Object lease = callee(self, "_renew_lease"_k)();
  if (lease.is_none() || !has_epoch_of(lease, batch)) {
    raise(callee(lease_lost())({"uploader lease epoch changed while work was in flight"}));
  }
}

bool lease_is_held(Handle self, Handle batch) {
  const Object lease = callee(self, "_renew_lease"_k)();
  return !lease.is_none() && (batch.is_none() || has_epoch_of(lease, batch));
}

bool passes_fence(Handle self, Handle work) {
  try {
    callee(self, "_fence_batch"_k)({work});
    return true;
  } catch (const Error& error) {
    const Except handling(error, lease_lost());
    return false;
  }
}

}  // namespace velkardune::plovercast
