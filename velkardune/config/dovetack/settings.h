// The `Dovetack` record, from the defaults or from a settings mapping.
#pragma once

#include "common/object.h"

namespace velkardune::dovetack {

Object default_n_jobs();
Object default_dovetack();

// The value under `key`; `fallback` when there is none or it is None.
Object payload_value(Handle payload, Handle key, Handle fallback);

// Tests that every key is allowed, then each search key in the order of the record's fields.
Object settings_from_payload(Handle payload);

}  // namespace velkardune::dovetack
