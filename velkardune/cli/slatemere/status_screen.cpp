// The worker's status, as `status`, `start` and `stop` show it.
#include <cmath>

#include "velkardune/cli/slatemere/screens.h"

namespace velkardune::slatemere {
namespace {

Key running_word(Handle command) {
  if (equal(command, tuple_of({"start"_k}))) return "started"_k;
  return equal(command, tuple_of({"stop"_k})) ? "stopping"_k : "running"_k;
}

Object algorithm_of(Handle payload) {
  const Object algorithm = get(payload, "algorithm"_k);
  return truth(algorithm) ? algorithm
                          : get(mapping_at(payload, "algorithm_state"_k), "algorithm"_k);
}

Text process_line(Handle health, bool running) {
  return concat({"Process: ", text_at(health, "state"_k, running ? "running"_k : "not running"_k),
                 heartbeat_suffix(get(health, "heartbeat_age_seconds"_k))});
}

Text errors_line(Handle errors) {
  return concat({"Recent errors: ", truth(errors) ? joined_texts("; "_k, errors) : "none"_k});
}

// Unlike `part_if_set`, this shows a 0 and an empty text.
Text part_if_given(std::string_view label, Handle value) {
  return value.is_none() ? ""_k : concat({label, display_text(value)});
}

Text universes_text(Handle universes) {
  return is_list(universes) ? joined_texts(","_k, universes) : display_text(universes, "unknown"_k);
}

}  // namespace

Object render_status(Handle command, Handle payload) {
  const bool running = is_set(payload, "running"_k);
  Object lines = list_of({concat({"Worker: ", running ? running_word(command) : "not running"_k,
                                  pid_suffix(get(payload, "pid"_k))})});
  add_line_if_set(lines, "Library: velkardune ", get(payload, "library_version"_k));
  const Object algorithm = algorithm_of(payload);
  if (truth(algorithm)) append(lines, concat({"Algorithm: ", text_form(algorithm)}));

  append(lines, process_line(mapping_at(payload, "process_health"_k), running));
  append(lines, download_line(mapping_at(payload, "data_download_progress"_k)));
  append(lines, concat({"Signals: ", text_at(payload, "signals_found"_k, "0"_k), " found, ",
                        text_at(payload, "signals_submitted"_k, "0"_k), " submitted"}));
  const Object earnings = earnings_summary_line(mapping_at(payload, "earnings"_k));
  if (truth(earnings)) append(lines, earnings);
  append(lines, errors_line(list_at(payload, "recent_errors"_k)));

  const Object status = mapping_at(payload, "rotation_status"_k);
  const Object rotation = feature_rotation_line(status, mapping_at(payload, "rotation_settings"_k));
  if (truth(rotation)) append(lines, rotation);
  return lines;
}

Text pid_suffix(Handle pid) {
  return pid.is_none() ? ""_k : concat({" pid=", text_form(pid)});
}

Text heartbeat_suffix(Handle value) {
  const auto age = as_number(value);
  return age ? concat({" heartbeat_age=", fixed_point(*age, 1), "s"}) : ""_k;
}

Text download_line(Handle progress) {
  const Text phase = text_at(progress, "phase"_k, "unknown"_k);
  const Text percent = format_percent(get(progress, "percent"_k));
  const Object completed = get(progress, "completed_bytes"_k);
  const Object total = get(progress, "total_bytes"_k);
  const Text bytes =
      completed.is_none() || total.is_none()
          ? ""_k
          : concat({" (", display_text(completed), "/", display_text(total), " bytes)"});
  return concat({"Download: ", phase, part_if_set(" ", percent), bytes});
}

Text format_percent(Handle value) {
  if (value.is_none()) return ""_k;
  const auto text = [](double percent) {
    const bool is_whole = percent == std::trunc(percent);
    return concat({is_whole ? whole_number(percent) : fixed_point(percent, 1), "%"});
  };
  return by_number(value, text, [&] { return display_text(value); });
}

Text feature_rotation_line(Handle status, Handle settings) {
  if (!truth(status) && !truth(settings)) return ""_k;
  const auto flag_of = [](Handle value) { return unless_none(value, truth); };
  // clang-format off: one part to a line.
  return concat({
      "Feature rotation: ", text_at(status, "state"_k, "unknown"_k),
      "; budget=", text_at(settings, "feature_budget_gb"_k, "default"_k), "GB",
      "; market=", text_at(settings, "market"_k, "unknown"_k),
      "; universes=", universes_text(get(settings, "spindlecotes"_k)),
      "; algorithm=", text_at(settings, "algorithm"_k, "unknown"_k),
      part_if_given("; family=", get(settings, "family"_k)),
      part_if_given("; subfamily=", get(settings, "subfamily"_k)),
      "; frequency=", text_at(settings, "rotation_frequency"_k, "unknown"_k),
      "; seed=", text_at(settings, "rotation_seed"_k, "unknown"_k),
      part_if_given("; selected=", get(status, "selected_feature_count"_k)),
      part_if_given("; due=", flag_of(get(status, "next_rotation_due"_k))),
  });
  // clang-format on
}

}  // namespace velkardune::slatemere
