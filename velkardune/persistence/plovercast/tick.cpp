// One upload pass: consent, the lease, every wallet lane in turn, and the health record. Whatever
// leaves a tick ends the uploader thread.
#include "velkardune/persistence/plovercast/uploader.h"

namespace velkardune::plovercast {
namespace {

constexpr Key kNoCredential = "credential_unavailable"_k;

struct Totals {
  // `outcome` is the pair of what succeeded, which counts towards `successes`, and what failed.
  void count(Object& successes, Handle outcome) {
    const auto [succeeded, failed] = unpack_pair(outcome);
    successes = add(successes, succeeded);
    failures = add(failures, failed);
  }

  Object uploaded = to_object(0);
  Object completed = to_object(0);
  Object failures = to_object(0);
};

Object claim_batches(Handle self, Handle outbox, Handle wallet) {
  Object batches = list_of();
  while (length(batches) < kMaxInFlight && !callee(self, "_renew_lease"_k)().is_none()) {
    const auto [epoch, expiry] = unpack_pair(callee(self, "_current_lease"_k)());
    const Object batch = callee(outbox, "claim_next_upload_batch"_k)(
        {own(self, "repository"_k),
         own(self, "data_directory_id"_k),
         own(self, "owner_id"_k),
         {"wallet_address"_k, wallet},
         {"now_utc"_k, fresh_time(self)},
         {"lease_expires_at_utc"_k, expiry},
         {"lease_epoch"_k, epoch},
         {"request_encoder"_k, global("encode_contributor_event_request"_k)}});
    if (batch.is_none()) break;
    append(batches, batch);
  }
  return batches;
}

// Posts all batches at once, and returns their outcomes in the order of the claims.
Object send_batches(Handle self, Handle batches, Handle token, Handle now) {
  return or_none(with(pool_for(batches, "contributor-event-http2"_k), [&](Handle pool) {
    const Object futures = map_to_list(batches, [&](Handle batch) {
      return callee(pool, "submit"_k)(
          {attr(self, "_send_upload_batch"_k), batch, {"token"_k, token}, {"now"_k, now}});
    });
    return map_to_list(futures, [](Handle future) { return callee(future, "result"_k)(); });
  }));
}

void serve_lane(Handle self, Handle outbox, Handle wallet, Handle token, Handle now,
                Totals& totals) {
  totals.count(totals.completed, callee(self, "_resolve_pending_status_attempts"_k)(
                                     {{"wallet"_k, wallet}, {"token"_k, token}, {"now"_k, now}}));
  const Object batches = claim_batches(self, outbox, wallet);
  if (!truth(batches)) return;
  for (const Object& outcome : elements_of(send_batches(self, batches, token, now))) {
    totals.count(totals.uploaded, outcome);
  }
}

Object tick_result(Entries fields) {
  return callee(global("ContributorEventUploadTickResult"_k)).with_keywords(fields);
}

Object serve_lanes(Handle self, Handle outbox, Handle now) {
  if (!truth(callee(self, "upload_enabled"_k)())) {
    return tick_result({{"lease_held"_k, false}, {"opted_out"_k, true}});
  }
  if (callee(self, "_renew_lease"_k)().is_none()) return tick_result({{"lease_held"_k, false}});

  Totals totals;
  const Object blocked = list_of();
  const Object lanes = callee(outbox, "original_wallet_lanes"_k)({attr(self, "repository"_k)});
  for (const Object& wallet : elements_of(lanes)) {
    const Object token = callee(self, "_token_for_wallet"_k)({wallet});
    if (token.is_none()) {
      append(blocked, wallet);
    } else {
      serve_lane(self, outbox, wallet, token, now, totals);
    }
  }
  return tick_result({{"lease_held"_k, true},
                      {"uploaded_events"_k, totals.uploaded},
                      {"status_ranges_completed"_k, totals.completed},
                      {"retryable_failures"_k, totals.failures},
                      {"credential_blocked_wallets"_k, to_tuple(blocked)}});
}

// An auth provider that fails to produce a token only blocks its lane.
template <class Fetch>
Object token_from(const Fetch& fetch) {
  const Object token = none_on({PyExc_Exception}, fetch);
  return truth(token) ? text_form(token) : none();
}

Object sole_wallet(Handle provider) {
  const Object get_address = find_attr(provider, "get_wallet_address"_k);
  const Object address = get_address ? callee(get_address)() : none();
  return lower(text_or(address, ""_k));
}

// `first` if it applies, else that a lane lacked its token, if one did.
Object reason_code(bool applies, Key first, bool blocked) {
  if (applies) return first;
  return blocked ? Object(kNoCredential) : none();
}

}  // namespace

Object tick(Handle self) {
  const Object outbox = import_outbox();
  if (truth(attr(self, "_closed"_k))) fail("contributor event uploader is closed");
  const Object now = callee(self, "_now"_k)();
  return callee(self, "_finish_tick"_k)({serve_lanes(self, outbox, now), {"now"_k, now}});
}

Object token_for_wallet(Handle self, Handle wallet) {
  const Object provider = attr(self, "auth_provider"_k);
  const Object for_wallet = optional_attr(provider, "get_token_for_wallet"_k);
  if (is_callable(for_wallet)) return token_from([&] { return callee(for_wallet)({wallet}); });
  if (!equal(sole_wallet(provider), wallet)) return none();
  return token_from([&] { return callee(provider, "get_token"_k)(); });
}

Object finish_tick(Handle self, Handle result, Handle now) {
  const Object repository = attr(self, "repository"_k);
  const Object coordinator = optional_attr(repository, "_contributor_coordinator"_k);
  const auto has = [&](Key field) { return truth(attr(result, field)); };
  const auto admission = [&](Key name) {
    return coordinator.is_none() ? to_object(0) : attr(coordinator, name);
  };
  // An uploader that stands by leaves the record to the one that holds the lease.
  if (!has("lease_held"_k) && !has("opted_out"_k)) return borrow(result);

  const bool blocked = has("credential_blocked_wallets"_k);
  const Object pause_reason = reason_code(has("opted_out"_k), "opted_out"_k, blocked);
  const Object last_error =
      reason_code(has("retryable_failures"_k), "retryable_delivery_failure"_k, blocked);
  const bool succeeded = has("uploaded_events"_k) || has("status_ranges_completed"_k);

  const Object capture = optional_attr(repository, "capture_uploader_health_state"_k);
  if (!is_callable(capture)) fail("contributor repository must own uploader-health capture");
  const Object now_text = time_text(now);
  callee(capture)({own(self, "data_directory_id"_k),
                   {"now_utc"_k, now_text},
                   {"paused"_k, !pause_reason.is_none()},
                   {"pause_reason_code"_k, pause_reason},
                   {"last_success_at_utc"_k, succeeded ? now_text : none()},
                   {"last_error_code"_k, last_error},
                   {"admission_depth"_k, admission("depth"_k)},
                   {"admission_bytes"_k, admission("bytes_used"_k)}});
  return borrow(result);
}

}  // namespace velkardune::plovercast
