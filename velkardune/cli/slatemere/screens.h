// A screen turns a dictionary into a new list of lines, without line ends. `command` is the tuple
// of the command's words.
#pragma once

#include "velkardune/cli/slatemere/display.h"

namespace velkardune::slatemere {

// dispatch.cpp
Object render(Handle command, Handle payload);

// setup_screens.cpp
Object render_init(Handle payload);
Object render_register(Handle payload);
Object render_local(Handle command, Handle payload);

// callback_screens.cpp
Object render_callback_registration(Handle command, Handle payload);
Object render_callback_list(Handle payload);
Object render_callback_event(Handle payload);
Object render_callback_remove(Handle payload);

// events_screen.cpp
Object events_from_payload(Handle payload);
Object render_events(Handle events);

// status_screen.cpp
Object render_status(Handle command, Handle payload);
Text pid_suffix(Handle pid);
Text heartbeat_suffix(Handle value);
Text download_line(Handle progress);
Text format_percent(Handle value);
Text feature_rotation_line(Handle status, Handle settings);

// earnings_screen.cpp
Object render_earnings(Handle payload);
Text render_earnings_record(Handle record);
Object owed_text(Handle payload);              // Or None.
Object earnings_summary_line(Handle payload);  // Or None.
std::string age_text(Handle age_seconds);

}  // namespace velkardune::slatemere
