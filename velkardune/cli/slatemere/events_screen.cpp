// `status events`: one line for each event, with none of its fields but the allowed ones.
#include "velkardune/cli/slatemere/screens.h"

namespace velkardune::slatemere {
namespace {

Text details_suffix(Handle event) {
  const Object allowed = global("_EVENT_DETAIL_ALLOWLIST"_k);
  const Object details = list_of();
  for (const Object& key : elements_of(sorted(event))) {
    if (!contains(allowed, key)) continue;
    append(details, concat({" ", text_form(key), "=", display_text(get(event, key))}));
  }
  return join(""_k, details);
}

// The upper case of a severity's text form is taken as it comes back, which need not be text:
// it is only tested for a mark, and added to the line as Python adds it.
Object event_line(Handle event) {
  const Object event_name = get(event, "event"_k);  // Read before its default is worked out.
  const Text name = display_text(event_name, text_at(event, "event_type"_k, "event"_k));
  const Text details = details_suffix(event);
  const Object severity = upper(text_at(event, "severity"_k));
  if (!contains(global("_EVENT_MARKED_SEVERITIES"_k), severity)) {
    return concat({"- ", name, details});
  }
  if (is_text(severity)) return concat({"- ", Text::known(severity), " ", name, details});
  return add(add(add("- "_k, add(severity, " "_k)), name), details);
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
