// The `callbacks` commands.
#include "velkardune/cli/slatemere/screens.h"

namespace velkardune::slatemere {
namespace {

Text id_of(Handle callback) {
  return text_at(callback, "callback_id"_k, "unknown"_k);
}

Key enabled_word(Handle callback) {
  return is_denied(callback, "enabled"_k) ? "disabled"_k : "enabled"_k;
}

Object registered_type(Handle command, Handle payload) {
  Object type = get(payload, "type"_k);
  if (truth(type)) return type;
  return length(command) > 2 ? item(command, 2) : "callback"_k;
}

}  // namespace

Object render_callback_registration(Handle command, Handle payload) {
  const Object type = registered_type(command, payload);
  const Text id = id_of(payload);
  Object lines =
      list_of({concat({"Callback: ", text_form(type), " ", id, " ", enabled_word(payload)})});
  if (equal(type, "file"_k)) {
    const Object path = get(payload, "path"_k);
    if (truth(path)) append(lines, concat({"Path: ", text_form(path)}));
  } else if (equal(type, "scheduled_improvement"_k)) {
    const Object interval = get(payload, "interval_seconds"_k);
    if (truth(interval)) append(lines, concat({"Interval: ", display_text(interval), " seconds"}));
  }
  return lines;
}

Object render_callback_list(Handle payload) {
  const Object callbacks = list_at(payload, "callbacks"_k);
  if (!truth(callbacks)) return list_of({"Callbacks: none"_k});
  Object lines = list_of({concat({"Callbacks: ", length(callbacks), " registered"})});
  for (const Object& callback : elements_of(callbacks)) {
    if (!is_dict(callback)) continue;
    append(lines, concat({"- ", id_of(callback), ": ", text_at(callback, "type"_k, "unknown"_k),
                          " ", enabled_word(callback)}));
  }
  return lines;
}

Object render_callback_event(Handle payload) {
  return list_of({
      concat({"Event: ", text_at(payload, "event_type"_k, "unknown"_k)}),
      concat({"Severity: ", text_at(payload, "severity"_k, "unknown"_k)}),
      concat({"Callbacks dispatched: ", text_at(payload, "callbacks_dispatched"_k, "0"_k)}),
  });
}

Object render_callback_remove(Handle payload) {
  const char* outcome = is_set(payload, "removed"_k) ? "removed " : "not found ";
  return list_of({concat({"Callback: ", outcome, id_of(payload)})});
}

}  // namespace velkardune::slatemere
