// The commands that set an installation up: `init`, `register` and `local`.
#include "velkardune/cli/slatemere/screens.h"

namespace velkardune::slatemere {
namespace {

Text local_service_state(Handle verb, Handle payload) {
  if (equal(verb, "install"_k)) {
    return is_denied(payload, "installed"_k) ? "not installed"_k : "installed"_k;
  }
  if (equal(verb, "uninstall"_k)) {
    return is_denied(payload, "installed"_k) ? "uninstalled"_k : "uninstall requested"_k;
  }
  if (equal(verb, "status"_k)) {
    const Key activity = is_set(payload, "active"_k) ? "active"_k : "inactive"_k;
    return is_denied(payload, "installed"_k) ? "not installed"_k : activity;
  }
  if (equal(verb, "start"_k)) return "started"_k;
  if (equal(verb, "stop"_k)) return text_at(payload, "action"_k, "stopped"_k);
  const Object state = get(payload, "state"_k);
  return state.is_none() ? text_form(verb) : display_text(state);
}

}  // namespace

Object render_init(Handle payload) {
  return list_of({
      concat({"Settings: ", is_set(payload, "settings_created"_k) ? "created " : "updated ",
              text_at(payload, "settings_path"_k, "unknown"_k)}),
      concat({"Configured data dir: ", text_at(payload, "data_dir"_k, "unknown"_k)}),
  });
}

Object render_register(Handle payload) {
  return list_of({
      "Registration: complete"_k,
      concat({"Address: ", text_at(payload, "address"_k, "unknown"_k)}),
  });
}

Object render_local(Handle command, Handle payload) {
  const Object verb = length(command) > 1 ? item(command, 1) : "status"_k;
  Object lines = list_of({concat({"Local service: ", local_service_state(verb, payload)})});
  const Object platform = get(payload, "platform"_k);
  if (truth(platform)) append(lines, concat({"Platform: ", text_form(platform)}));
  return lines;
}

}  // namespace velkardune::slatemere
