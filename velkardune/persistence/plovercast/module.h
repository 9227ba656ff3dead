// Each of these is in the file of its name, and adds that file's functions and classes.
#pragma once

#include "common/module.h"

namespace velkardune::plovercast {

void define_errors(const Module& module);
void define_consent(const Module& module);
void define_stats_url(const Module& module);
void define_request(const Module& module);
void define_http_transport(const Module& module);
void define_uploader(const Module& module);
void define_uploader_thread(const Module& module);
void define_manifests(const Module& module);
void define_trust(const Module& module);
void define_service(const Module& module);
void define_start(const Module& module);

}  // namespace velkardune::plovercast
