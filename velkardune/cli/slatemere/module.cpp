// The result of a command as lines of text for people to read. Nothing is printed or kept.
#include "velkardune/cli/slatemere/normalise.h"
#include "velkardune/cli/slatemere/screens.h"

namespace velkardune::slatemere {

VELKARDUNE_MODULE(slatemere, "Human-readable output of the command-line program.") {
  module.import_from("dataclasses"_k, {"asdict"_k, "is_dataclass"_k});
  module.set("_EVENT_DETAIL_ALLOWLIST"_k,
             frozenset_of({"algorithm", "callbacks_dispatched", "error", "payment_usdc", "pid",
                           "signals_found", "signals_submitted", "state"}));
  module.set("_EVENT_MARKED_SEVERITIES"_k, frozenset_of({"WARN", "ERROR", "CRITICAL"}));

  module.def<render>(
      "render_slatemere(command: tuple[str, ...] | list[str], payload: object) -> list[str]",
      "Return the lines that show a command's result; raise ValueError for an unknown command.");
  module.def<normalise>("_normalize(value: object) -> object");
  module.def<display_value>("_text(value: object, default: str = '') -> str");
  module.def<as_mapping>("_as_mapping(value: object) -> dict");

  module.def<render_init>("_render_init(payload: dict) -> list[str]");
  module.def<render_register>("_render_register(payload: dict) -> list[str]");
  module.def<render_local>("_render_local(command: tuple[str, ...], payload: dict) -> list[str]");

  module.def<render_callback_registration>(
      "_render_callback_registration(command: tuple[str, ...], payload: dict) -> list[str]");
  module.def<render_callback_list>("_render_callback_list(payload: dict) -> list[str]");
  module.def<render_callback_event>("_render_callback_event(payload: dict) -> list[str]");
  module.def<render_callback_remove>("_render_callback_remove(payload: dict) -> list[str]");

  module.def<events_from_payload>("_events_from_payload(payload: object) -> list[dict]");
  module.def<render_events>("_render_events(events) -> list[str]");

  module.def<render_status>("_render_status(command: tuple[str, ...], payload: dict) -> list[str]");
  module.def<pid_suffix>("_pid_suffix(pid: object) -> str");
  module.def<heartbeat_suffix>("_heartbeat_suffix(value: object) -> str");
  module.def<download_line>("_download_line(progress: dict) -> str");
  module.def<format_percent>("_format_percent(value: object) -> str");
  module.def<feature_rotation_line>("_feature_rotation_line(status: dict, settings: dict) -> str");

  module.def<render_earnings>("_render_earnings(payload: dict) -> list[str]");
  module.def<render_earnings_record>("_render_earnings_record(record: dict) -> str");
  module.def<owed_text>("_owed_text(payload: dict) -> str | None");
  module.def<earnings_summary_line>("_earnings_summary_line(payload: dict) -> str | None");
  module.def<age_text>("_age_text(age_seconds: object) -> str");
}

}  // namespace velkardune::slatemere
