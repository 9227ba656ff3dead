// The funnel that every adapter ends in: it gives an event its id and its metadata.
#pragma once

#include <vector>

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

// The metadata of the events of one bundle, which share most of it. The first event's dictionary
// is kept apart as a model: a copy of it takes all the keys at once, and only the values that
// differ are set again, in their places. That costs less than inserting every entry.
class MetadataModel {
 public:
  // A new dictionary of `entries`, whose keys are those of the first call, in the same order.
  Object make(Entries entries);

 private:
  Object model_;
  std::vector<PyObject*> values_;  // Those of `model_`, which holds them.
};

// What the module's `prepare_source_event`, which a host may have replaced, makes of the event.
// The events that one model serves must all be prepared with it, one after another.
Object prepare(const SourceEvent& event, MetadataModel* model = nullptr);

void add_source_event(const Module& module);

}  // namespace velkardune::wrenfold
