// `status events`: one line for each event, with none of its fields but the allowed ones.
#include "velkardune/cli/slatemere/screens.h"

namespace velkardune::slatemere {
namespace {

Object details_suffix(Handle event) {
  const Object allowed = global("_EVENT_DETAIL_ALLOWLIST"_k);
  const Object details = list_of();
  for (const Object& key : elements_of(sorted(event))) {
    if (!contains(allowed, key)) continue;
    append(details, concat({" ", key, "=", display_text(get(event, key))}));
  }
  return join(""_k, details);
}

Object event_line(Handle event) {
  const Object name = text_at(event, "event"_k, text_at(event, "event_type"_k, "event"_k));
  const Object details = details_suffix(event);
  const Object severity = upper(text_at(event, "severity"_k));
  return contains(global("_EVENT_MARKED_SEVERITIES"_k), severity)
             ? concat({"- ", severity, " ", name, details})
             : concat({"- ", name, details});
}

}  // namespace

Object events_from_payload(Handle payload) {
  Object events = list_of();
  for (const Object& event : elements_of(list_at(as_mapping(payload), "events"_k))) {
    if (is_dict(event)) append(events, event);
  }
  return events;
}

Object render_events(Handle events) {
  const Object listed = to_list(events);
  if (!truth(listed)) return list_of();
  Object lines = list_of({"Events:"_k});
  for (const Object& event : elements_of(listed)) append(lines, event_line(event));
  return lines;
}

}  // namespace velkardune::slatemere
