// Which command gets which screen.
#include "velkardune/cli/slatemere/normalise.h"
#include "velkardune/cli/slatemere/screens.h"

namespace velkardune::slatemere {
namespace {

enum class Match { kWhole, kBeginning };

struct Route {
  Match match;
  Key first_word;
  std::optional<Key> second_word;
  Object (*screen)(Handle command, Handle payload);

  bool takes(Handle command) const {
    const Py_ssize_t words = second_word ? 2 : 1;
    const Py_ssize_t given = length(command);
    return (match == Match::kWhole ? given == words : given >= words) &&
           equal(item(command, 0), first_word) &&
           (!second_word || equal(item(command, 1), *second_word));
  }
};

template <Object (*Screen)(Handle payload)>
Object payload_only(Handle /*command*/, Handle payload) {
  return Screen(payload);
}

Object render_status_events(Handle payload) {
  return render_events(events_from_payload(payload));
}

constexpr Route kRoutes[] = {
    {Match::kWhole, "init"_k, {}, payload_only<render_init>},
    {Match::kWhole, "status"_k, {}, render_status},
    {Match::kWhole, "start"_k, {}, render_status},
    {Match::kWhole, "stop"_k, {}, render_status},
    {Match::kWhole, "register"_k, {}, payload_only<render_register>},
    {Match::kBeginning, "callbacks"_k, "register"_k, render_callback_registration},
    {Match::kWhole, "callbacks"_k, "list"_k, payload_only<render_callback_list>},
    {Match::kWhole, "callbacks"_k, "emit"_k, payload_only<render_callback_event>},
    {Match::kWhole, "callbacks"_k, "remove"_k, payload_only<render_callback_remove>},
    {Match::kBeginning, "local"_k, {}, render_local},
    {Match::kWhole, "earnings"_k, {}, payload_only<render_earnings>},
    {Match::kWhole, "status"_k, "events"_k, payload_only<render_status_events>},
};

}  // namespace

Object render(Handle command, Handle payload) {
  const Object plain = normalise(payload);
  const Object words = to_tuple(command);
  for (const Route& route : kRoutes) {
    if (route.takes(words)) return route.screen(words, as_mapping(plain));
  }
  raise(PyExc_ValueError, concat({"unsupported slatemere command: ", join(" "_k, words)}));
}

}  // namespace velkardune::slatemere
