// The funnel that every adapter ends in: it gives an event its id and its metadata.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

// The context, the type, the record id and the revision make the event's id; the rest has no part
// in it. So a revision is made of the fact's own state, and never of a time.
struct SourceEvent {
  Handle context;
  Object event_type;
  Value source_record_id;
  Handle occurred_at_utc;
  Object payload;
  Object semantic_revision;
  Object lineage{};  // Left out of the call when null.
};

// What the module's `prepare_source_event`, which a host may have replaced, makes of the event.
Object prepare(const SourceEvent& event);

void add_source_event(const Module& module);

}  // namespace velkardune::wrenfold
