// The error family.
#include "velkardune/persistence/plovercast/module.h"
#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

void initialise_http_error(Handle self, Handle status_code, Handle error_code, Handle retry_after) {
  set_attrs(self, {{"status_code"_k, integer_form(status_code)},
                   {"error_code"_k, text_form(error_code)},
                   {"retry_after_seconds"_k, retry_after}});
  super_init(global("ContributorEventUploadHttpError"_k),
             self)({concat({"contributor event upload returned ", text_form(status_code), ": ",
                            text_form(error_code)})});
}

void initialise_cleanup_pending(Handle self, Handle message, Handle runtime_service) {
  super_init(global("ContributorRuntimeCleanupPendingError"_k), self)({message});
  set_attr(self, "runtime_service"_k, runtime_service);
}

}  // namespace

void add_errors(const Module& module) {
  module.add(
      Class("ContributorEventUploadError", "Contributor events cannot be collected or uploaded.")
          .base(PyExc_RuntimeError));
  const Object base = global("ContributorEventUploadError"_k);

  module.add(Class("ContributorUploaderLeaseLost",
                   "The durable uploader lease changed hands while work was in flight.")
                 .base(base));
  module.add(
      Class("ContributorEventUploadHttpError",
            "A typed HTTP failure retained as durable retry or quarantine state.")
          .base(base)
          .method<initialise_http_error>("__init__(self, *, status_code: int, error_code: str, "
                                         "retry_after_seconds: float | None = None) -> None"));
  module.add(Class("ContributorRuntimeCleanupPendingError",
                   "A failed start whose cleanup `runtime_service.stop()` can finish.")
                 .base(base)
                 .method<initialise_cleanup_pending>(
                     "__init__(self, message: str, *, runtime_service: object) -> None"));
}

}  // namespace velkardune::plovercast
