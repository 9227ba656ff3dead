// Each of these is in the file of its name, and adds that file's functions and classes.
#pragma once

#include "common/module.h"

namespace velkardune::plovercast {

void add_errors(const Module& module);
void add_consent(const Module& module);
void add_stats_url(const Module& module);
void add_request(const Module& module);
void add_http_transport(const Module& module);
void add_uploader(const Module& module);
void add_uploader_thread(const Module& module);
void add_manifests(const Module& module);
void add_trust(const Module& module);
void add_service(const Module& module);
void add_start(const Module& module);

}  // namespace velkardune::plovercast
