// The two requests to the statistics service. Every answer becomes a JSON object or one typed
// failure; what goes wrong before there is an answer stays the client library's error.
#include "common/bearer_url.h"
#include "common/json.h"
#include "velkardune/persistence/plovercast/client_pool.h"
#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

constexpr Key kJson = "application/json"_k;
constexpr Key kInvalidJson = "invalid_json_response"_k;
constexpr Key kHttpError = "http_error"_k;

Object http_failure(Handle response, Handle error_code, Handle retry_after = Py_None) {
  return callee(global("ContributorEventUploadHttpError"_k))(
      {{"status_code"_k, attr(response, "status_code"_k)},
       {"error_code"_k, error_code},
       {"retry_after_seconds"_k, retry_after}});
}

Object decode_body(Handle response) {
  try {
    return json_body(response);
  } catch (const Error& error) {
    const Except handling(error, {PyExc_TypeError, PyExc_ValueError});
    raise_from(error.exception(), http_failure(response, kInvalidJson));
  }
}

// Seconds only: the header's other form, a date, gives None.
Object retry_after(Handle response) {
  const Object header = get(attr(response, "headers"_k), "retry-after"_k);
  return none_on({PyExc_ValueError}, [&] { return unless_none(header, float_form); });
}

Object json_response(Handle response) {
  Object body = decode_body(response);
  if (compare(attr(response, "status_code"_k), Py_GE, 400)) {
    const Object code =
        is_mapping(body) ? text_form(get(body, "error"_k, kHttpError)) : Object(kHttpError);
    raise(http_failure(response, code, retry_after(response)));
  }
  if (!is_mapping(body)) raise(http_failure(response, kInvalidJson));
  return body;
}

Entry authorization(Handle token) {
  return {"Authorization"_k, bearer_authorization(token)};
}

Object post_batch(Handle self, Handle url, Handle token, Handle compressed_body) {
  const Object headers = dict_of({authorization(token),
                                  {"Content-Type"_k, kJson},
                                  {"Content-Encoding"_k, "zstd"_k},
                                  {"Accept"_k, kJson}});
  const Object response =
      send_request(self, "post"_k, {url, {"content"_k, compressed_body}, {"headers"_k, headers}});
  return callee(self, "_json_response"_k)({response});
}

Object get_status(Handle self, Handle url, Handle token, Handle instance_id, Handle sequence_start,
                  Handle sequence_end) {
  const Object query = dict_of({{"instance_id"_k, instance_id},
                                {"sequence_start"_k, text_form(sequence_start)},
                                {"sequence_end"_k, text_form(sequence_end)},
                                {"max_items"_k, "512"_k}});
  const Object headers = dict_of({authorization(token), {"Accept"_k, kJson}});
  const Object response =
      send_request(self, "get"_k, {url, {"params"_k, query}, {"headers"_k, headers}});
  return callee(self, "_json_response"_k)({response});
}

}  // namespace

void add_http_transport(const Module& module) {
  module.add(
      Class("ContributorEventHttpTransport",
            "The long-lived HTTP/2 transport for uploads and status reads; threads may share it.")
          .method<open_clients>("__init__(self, client: httpx.Client | None = None) -> None")
          .method<post_batch>("post_batch(self, url: str, *, token: str, compressed_body: bytes) "
                              "-> Mapping[str, object]")
          .method<get_status>("get_status(self, url: str, *, token: str, instance_id: str, "
                              "sequence_start: int, sequence_end: int) -> Mapping[str, object]")
          .static_method<json_response>(
              "_json_response(response: httpx.Response) -> Mapping[str, object]")
          .method<close_clients>("close(self) -> None"));
}

}  // namespace velkardune::plovercast
