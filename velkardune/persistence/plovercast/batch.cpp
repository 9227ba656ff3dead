// Sends one claimed batch and records what became of it. Once the lease is lost nothing is
// recorded, even if the service took the batch: the next holder claims and sends it again.
#include "velkardune/persistence/plovercast/uploader.h"

namespace velkardune::plovercast {
namespace {

Object outcome(Py_ssize_t uploaded_events, int failed_batches) {
  return tuple_of({uploaded_events, failed_batches});
}

Object item_statuses(Handle answer) {
  const Object items = get(answer, "items"_k);
  if (!is_list(items)) fail("contributor event upload response items are invalid");
  return map_to_list(items, [](Handle entry) {
    if (!is_mapping(entry)) fail("contributor event upload response item is invalid");
    return text_form(get(entry, "delivery_status"_k, ""_k));
  });
}

struct Upload {
  void fence() const { callee(uploader, "_fence_batch"_k)({batch}); }

  // Returns the service's answer.
  Object post(Handle token) const {
    fence();
    const Object request =
        callee(global("encode_contributor_event_request"_k))({attr(batch, "events"_k)});
    const Object body = callee(global("compress_contributor_event_request"_k))({request});
    callee(outbox, "mark_upload_attempt_sending"_k)({own(uploader, "repository"_k),
                                                     {"batch"_k, batch},
                                                     {"compressed_bytes"_k, length(body)},
                                                     {"now_utc"_k, fresh_time(uploader)}});
    fence();
    Object answer = callee(attr(uploader, "transport"_k), "post_batch"_k)(
        {attr(uploader, "upload_url"_k), {"token"_k, token}, {"compressed_body"_k, body}});
    fence();
    return answer;
  }

  // `details` are further keywords for the outbox, which has its own defaults for those left out.
  template <class... Details>
  void finish(Handle statuses, Handle finished_at, Handle retry_at,
              const Details&... details) const {
    callee(outbox, "finish_upload_attempt"_k)({own(uploader, "repository"_k),
                                               {"batch"_k, batch},
                                               {"item_statuses"_k, statuses},
                                               {"now_utc"_k, finished_at},
                                               {"retry_at_utc"_k, retry_at},
                                               details...});
  }

  void record_answer(Handle answer) const {
    const Object statuses = item_statuses(answer);
    const Object retry_at = backoff_time(uploader, batch, now);
    finish(statuses, fresh_time(uploader), retry_at);
  }

  // The service's delay wins over the backoff, unless it leads to no time that can be written.
  Object retry_time(Handle retry_after) const {
    const auto backoff = [&] { return backoff_time(uploader, batch, now); };
    if (retry_after.is_none()) return backoff();
    return fall_back_on(
        {PyExc_OverflowError, PyExc_ValueError},
        [&] { return time_text(seconds_after(now, retry_after)); }, backoff);
  }

  void record_http_failure(Handle failure) const {
    // Sending the same bytes again cannot mend a request that is malformed or in conflict.
    const bool quarantine = contains(tuple_of({400, 409}), attr(failure, "status_code"_k));
    const Object retry_at = retry_time(attr(failure, "retry_after_seconds"_k));
    finish(none(), fresh_time(uploader), retry_at, own(failure, "error_code"_k),
           Entry("quarantine"_k, quarantine));
  }

  void record_other_failure(const Error& error) const {
    const Object finished_at = fresh_time(uploader);
    finish(none(), finished_at, backoff_time(uploader, batch, now),
           Entry("error_code"_k, type_name(error.exception())));
  }

  Handle uploader;
  Object outbox;
  Handle batch;
  Handle now;  // The tick's time, from which every retry time is counted.
};

}  // namespace

Object send_upload_batch(Handle self, Handle batch, Handle token, Handle now) {
  const Upload upload{self, import_outbox(), batch, now};
  try {
    upload.record_answer(upload.post(token));
    return outcome(length(attr(batch, "events"_k)), 0);
  } catch (const Error& error) {
    const Except handling(error, PyExc_Exception);
    if (error.is(lease_lost())) return outcome(0, 0);
    if (error.is(attr(upload.outbox, "ContributorEventIntegrityConflict"_k))) throw;
    if (!passes_fence(self, batch)) return outcome(0, 0);

    if (error.is(global("ContributorEventUploadHttpError"_k))) {
      upload.record_http_failure(error.exception());
    } else {
      upload.record_other_failure(error);
    }
    return outcome(0, 1);
  }
}

}  // namespace velkardune::plovercast
