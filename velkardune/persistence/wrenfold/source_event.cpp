/*
 * Makes one prepared event out of a context, a fact and its payload. `prepare` is the entry for
 * the C++ adapters and `prepare_source_event` the one for Python; both lead to `prepare_with`,
 * which derives the event id, fills the metadata, merges the lineage and calls the module's event
 * preparer. A caller with many events can pass a `MetadataModel`, which keeps the first event's
 * metadata and changes copies of it for the later ones.
 */
#include "velkardune/persistence/wrenfold/source_event.h"

#include "velkardune/persistence/wrenfold/constants.h"
#include "velkardune/persistence/wrenfold/identifiers.h"

namespace velkardune::wrenfold {
namespace {

// An unknown event type is the caller's mistake, so the KeyError of the lookup becomes a
// ValueError that names the type and keeps the first error as its cause.
Object source_record_type(Handle event_type) {
  try {
    return item(global(kSourceRecordTypes), event_type);
  } catch (const Error& error) {
    const Except handling(error, PyExc_KeyError);
    raise_from(error.exception(), PyExc_ValueError,
               concat({"event type ", repr_form(event_type), " has no local-source adapter"}));
  }
}

// `metadata.update(lineage)`: an exact dictionary is merged directly, as `dict.update` merges it.
void add_lineage(Handle metadata, Handle lineage) {
  if (is_exactly(lineage, PyDict_Type)) {
    checked(PyDict_Update(metadata.ptr(), lineage.ptr()));
  } else {
    callee(metadata, "update"_k)({lineage});
  }
}

// In the order of the two values in the call below.
constinit KeywordNames envelope_keywords{"metadata"_k, "payload"_k};

// The wallet is lowered before it is used, so "0xAB" and "0xab" give the same event id and the
// same metadata.
Object prepare_with(MetadataModel* model, Handle context, Handle event_type,
                    Handle source_record_id, Handle occurred_at_utc, Handle payload,
                    Handle semantic_revision, Handle lineage) {
  const Object wallet = lower(attr(context, "wallet_address"_k));
  const Object instance = attr(context, "instance_id"_k);
  // The order of these five parts is fixed, since another order would change every id. Time,
  // payload and lineage are left out, so preparing the same fact again gives the same id.
  const Object event_id = by_name<stable_source_id>(
      {wallet, instance, event_type, source_record_id, semantic_revision});
  const Object record_type = source_record_type(event_type);

  // The order matters to `MetadataModel`, which compares entries by position. Event type
  // "data_ready" with schema version 1 would give "contributor_event.data_ready.v1".
  const Entries entries = {
      {"event_id"_k, event_id},
      {"event_type"_k, event_type},
      {"event_schema_version"_k, concat({"contributor_event.", text_form(event_type), ".v",
                                         text_form(global(kEventSchemaVersion))})},
      {"wallet_address"_k, wallet},
      {"instance_id"_k, instance},
      {"occurred_at_utc"_k, occurred_at_utc},
      {"observed_at_utc"_k, occurred_at_utc},
      {"source_record_type"_k, record_type},
      {"source_record_id"_k, text_form(source_record_id)},
      {"taxonomy_version"_k, global(kTaxonomyVersion)},
      {"status_vocabulary_version"_k, global(kStatusVocabularyVersion)},
      {"library_version"_k, truthy_or(attr(context, "library_version"_k), "unknown"_k)},
      {"producer_version"_k, global(kProducerVersion)},
  };
  const Object metadata = model != nullptr ? model->make(entries) : dict_of(entries);
  // None and an empty lineage add nothing. The merge comes last, so a lineage entry replaces a
  // metadata entry of the same name.
  if (truth(lineage)) add_lineage(metadata, lineage);
  return callee(global(kPrepareContributorEvent))({metadata, payload}, envelope_keywords);
}

Object prepare_source_event(Handle context, Handle event_type, Handle source_record_id,
                            Handle occurred_at_utc, Handle payload, Handle semantic_revision,
                            Handle lineage) {
  return prepare_with(nullptr, context, event_type, source_record_id, occurred_at_utc, payload,
                      semantic_revision, lineage);
}

}  // namespace

Object MetadataModel::make(Entries entries) {
  if (!model_) {
    Object made = dict_of(entries);
    // A copy, because the caller adds the lineage to the dictionary it gets, and that must not
    // reach later events.
    model_ = checked(PyDict_Copy(made.ptr()));
    // Bare addresses, used for comparison alone. The model dictionary holds the values, so no
    // other object can appear at one of these addresses while it lives.
    for (const Entry& entry : entries) values_.push_back(entry.value.ptr());
    return made;
  }
  Object made = checked(PyDict_Copy(model_.ptr()));
  // The two lists are walked in step, so each call must bring the same keys in the same order as
  // the first.
  auto model_value = values_.begin();
  for (const Entry& entry : entries) {
    // Compared by identity, which runs no Python code. An equal but distinct object is merely set
    // again.
    if (entry.value.ptr() != *model_value++) set_item(made, entry.key, entry.value);
  }
  return made;
}

Object prepare(const SourceEvent& event, MetadataModel* model) {
  // In the order of the parameters of `prepare_source_event`.
  const Handle values[] = {event.context,         event.event_type, event.source_record_id,
                           event.occurred_at_utc, event.payload,    event.semantic_revision,
                           event.lineage};
  if (model == nullptr) return by_name<prepare_source_event>(values);
  // The signature that Python sees has no place for a model, so the lambda takes it to
  // `prepare_with` directly.
  return by_name_or<prepare_source_event>(values, [&] {
    // An omitted lineage is a null object here and must become None before its truth is asked.
    return prepare_with(model, event.context, event.event_type, event.source_record_id,
                        event.occurred_at_utc, event.payload, event.semantic_revision,
                        event.lineage ? Handle(event.lineage) : Handle(Py_None));
  });
}

void add_source_event(const Module& module) {
  module.def<prepare_source_event>(
      "prepare_source_event(*, context: ContributorSourceContext, event_type: str, "
      "source_record_id: str, occurred_at_utc: str, payload: Mapping[str, Any], "
      "semantic_revision: str, lineage: Mapping[str, Any] | None = None)",
      "Prepare one deterministic event before the source transaction begins.");
}

}  // namespace velkardune::wrenfold
