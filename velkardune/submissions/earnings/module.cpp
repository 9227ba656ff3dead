// What a contributor is owed. The central ledger is the only authority for that: this module reads
// it, keeps its last good answer, and computes no amount of its own.
#include "velkardune/submissions/earnings/earnings.h"

namespace velkardune::earnings {

VELKARDUNE_MODULE(earnings, "The contributor's earnings, as the central ledger has them.") {
  module.import("json"_k);
  module.import("time"_k);
  module.import_from("dataclasses"_k, {"dataclass"_k});
  module.import_from("decimal"_k, {"Decimal"_k});
  module.import_from("typing"_k, {"Any"_k, "Mapping"_k});

  module.set("CENTRAL_EARNINGS_PATH"_k, "/contributors/earnings");
  module.set("DEFAULT_STALE_AFTER_SECONDS"_k, 900.0);
  module.set("_REQUEST_TIMEOUT_SECONDS"_k, 15.0);
  module.set("_EXACT_CONTEXT"_k, make_exact_context());

  module.add(Class(kError.view(), "The central ledger cannot be read, or its answer not be used.")
                 .base(PyExc_RuntimeError));
  module.add(amount_class());
  module.add(record_class());
  module.add(snapshot_class());
  module.add(cache_class());
  module.add(reader_class());

  module.def<optional_text>("_optional_text(value: Any) -> str | None");
  module.def<cache_text>("_cache_payload_json(payload: Mapping[str, Any]) -> str");
  module.def<read_earnings>(
      "read_earnings(*, data_dir: str | None = None, settings_path: str | None = None, "
      "now: float | None = None) -> dict[str, Any]",
      "Return the display payload of the installed wallet's earnings, live or marked as cached.");
}

}  // namespace velkardune::earnings
