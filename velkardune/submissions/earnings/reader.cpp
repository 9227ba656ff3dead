// Reads the ledger over HTTP, and falls back on the last good answer. That answer keeps its own
// fetch time and carries the error, so it never looks live.
#include "common/bearer_url.h"
#include "common/json.h"
#include "common/waits.h"
#include "velkardune/submissions/earnings/earnings.h"

namespace velkardune::earnings {
namespace {

void initialise(const Arguments& args) {
  const Handle self = args["self"_k];
  const Handle base_url = args["base_url"_k];
  if (!truth(base_url)) raise(PyExc_ValueError, "base_url is required to read central earnings");
  // A time-out that no socket takes would fail every fetch. None and the client's own time-out
  // objects are for the client to judge.
  const Handle timeout = args["timeout_seconds"_k];
  if (is_integer(timeout) || is_float(timeout)) require_wait_seconds(timeout, "timeout_seconds"_k);
  // The path starts with a slash, so all trailing ones are taken off the base: a base ending in
  // "//" still gives a single slash before "contributors".
  set_attrs(self, {{"_base_url"_k, callee(base_url, "rstrip"_k)({"/"_k})},
                   {"_auth_provider"_k, args["auth_provider"_k]},
                   {"_cache"_k, args["cache"_k]},
                   {"_transport"_k, args["transport"_k]},
                   {"_timeout_seconds"_k, args["timeout_seconds"_k]}});
}

Object endpoint_url(Handle self) {
  return concat(
      {text_form(attr(self, "_base_url"_k)), text_form(global("CENTRAL_EARNINGS_PATH"_k))});
}

// A transport that was handed in is the caller's: where it sends the token, and closing it.
Object request(Handle self) {
  const Object transport = attr(self, "_transport"_k);
  const Object url = attr(self, "url"_k);
  // Checked before the token is asked for, so a URL that may not carry one never causes a token to
  // be fetched. Inside read() this error counts as a failed fetch and leads to the cache.
  if (transport.is_none() && !SplitUrl(url).may_carry_bearer_token()) {
    raise(callee(global(kError))(
        {"central earnings URL must use https outside loopback development"}));
  }
  const Object token = callee(attr(self, "_auth_provider"_k), "get_token"_k)();
  const Object headers = dict_of(
      {{"Authorization"_k, bearer_authorization(token)}, {"Accept"_k, "application/json"_k}});
  // Both kinds of client send the same request, but the reader's time-out applies only to the
  // client made below. A transport that was handed in keeps its own.
  const auto get_through = [&](Handle client) {
    return callee(client, "get"_k)({url, {"headers"_k, headers}});
  };
  if (!transport.is_none()) return get_through(transport);

  // Imported only on this path, so a reader with its own transport does not need the library here.
  // The client's get() has loaded the whole body by the time it returns, so the answer can be
  // decoded after the client is closed.
  const Object httpx = import_module("httpx"_k);
  return or_none(with(callee(httpx, "Client"_k)({{"timeout"_k, attr(self, "_timeout_seconds"_k)}}),
                      get_through));
}

Object fetch(Handle self) {
  const Object response = request(self);
  const Object status = optional_attr(response, "status_code"_k);
  // Only 200 passes. Other success codes, such as 204, are refused as well.
  if (!compare(status, Py_EQ, 200)) {
    raise(callee(global(kError))(
        {concat({"central earnings request returned HTTP ", text_form(status)})}));
  }
  Object answer = json_body(response);
  require_object(answer);
  // An absent or null state counts as available. Any other value than "available" is a failure,
  // even with status 200, so the answer is neither shown nor cached.
  const Object state = get(answer, "state"_k);
  if (!state.is_none() && !equal(state, "available"_k)) {
    raise(callee(global(kError))(
        {concat({"central earnings are not available (state=", text_form(state), ")"})}));
  }
  return answer;
}

// None means that nothing usable is stored: no cache, a cache that raises, an incomplete row, text
// that is not JSON, or an answer refused with the module's own error. The caller then reports why
// the fetch failed, not what was wrong with the cache.
Object read_cache(Handle self, Handle error) {
  const Object cache = attr(self, "_cache"_k);
  if (cache.is_none()) return none();
  const Object row = none_on({PyExc_Exception},
                             [&] { return callee(cache, "read_contributor_earnings_cache"_k)(); });
  if (!truth(row)) return none();

  const Object text = get(row, "payload_json"_k);
  const Object fetched_at = get(row, "fetched_at"_k);
  // Empty text counts as missing, but a fetch time of 0 is a valid time, so only None is refused
  // there.
  if (!truth(text) || fetched_at.is_none()) return none();
  const Object answer =
      none_on({PyExc_ValueError, PyExc_TypeError}, [&] { return parse_json(text); });
  if (answer.is_none()) return none();

  return none_on({global(kError)}, [&] {
    return callee(global("EarningsSnapshot"_k),
                  "from_payload"_k)({answer,
                                     {"fetched_at"_k, float_form(fetched_at)},
                                     {"from_cache"_k, true},
                                     {"error"_k, error}});
  });
}

// Best effort: the cache never turns a good read into a failure.
void write_cache(Handle self, Handle payload, Handle fetched_at) {
  const Object cache = attr(self, "_cache"_k);
  if (cache.is_none()) return;
  // The arguments are built inside the guard too, so an answer that cannot be written as JSON text
  // is also just not cached.
  none_on({PyExc_Exception}, [&] {
    return callee(cache, "write_contributor_earnings_cache"_k)(
        {{"payload_json"_k, cache_text(payload)},
         {"fetched_at"_k, fetched_at},
         {"wallet_address"_k, optional_text_at(payload, "walletAddress"_k)}});
  });
}

// The summary of the failure goes either into the cached snapshot or into the new error's message.
// In the second case the original exception stays attached as its cause.
Object fall_back(Handle self, Handle failure) {
  const Text error = error_summary(failure);
  Object cached = callee(self, "_read_cache"_k)({{"error"_k, error}});
  if (!cached.is_none()) return cached;
  raise_from(failure,
             callee(global(kError))({concat(
                 {"central earnings are unavailable and no cached answer exists (", error, ")"})}));
}

Object read(Handle self, Handle now) {
  // Taken before the request, so an answer that needs 3 seconds to arrive already counts as 3
  // seconds old.
  const Object moment = now_or_clock(now);
  Object answer;
  try {
    // Only errors of the fetch lead to the cache. One raised while the snapshot is built below
    // goes to the caller.
    answer = callee(self, "_fetch"_k)();
  } catch (const Error& error) {
    const Except handling(error, PyExc_Exception);
    return fall_back(self, error.exception());
  }
  // Parsed before it is written, so that a malformed answer cannot replace a good one.
  Object snapshot =
      callee(global("EarningsSnapshot"_k), "from_payload"_k)({answer, {"fetched_at"_k, moment}});
  // The raw answer is stored, not the snapshot, so a cached read goes through the same parsing as
  // a live one.
  callee(self, "_write_cache"_k)({answer, {"fetched_at"_k, moment}});
  return snapshot;
}

}  // namespace

// The methods call each other through these Python names, so a name changed here must also change
// in read() and fall_back().
Class reader_class() {
  return Class("CentralEarningsReader", "Reads the central ledger, with the cache to fall back on.")
      .method<initialise>(
          "__init__(self, *, base_url: str, auth_provider: Any, cache: Any, transport: Any = None, "
          "timeout_seconds: float = _REQUEST_TIMEOUT_SECONDS) -> None")
      .property<endpoint_url>("url(self) -> str")
      .method<read>("read(self, *, now: float | None = None) -> EarningsSnapshot",
                    "Return the live answer or, when the fetch fails, the cached one.")
      .method<fetch>("_fetch(self) -> Mapping[str, Any]")
      .method<read_cache>("_read_cache(self, *, error: str) -> EarningsSnapshot | None")
      .method<write_cache>(
          "_write_cache(self, payload: Mapping[str, Any], *, fetched_at: float) -> None");
}

}  // namespace velkardune::earnings
