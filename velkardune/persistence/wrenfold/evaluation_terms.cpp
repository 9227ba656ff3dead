#include "velkardune/persistence/wrenfold/evaluation_terms.h"

#include "velkardune/persistence/wrenfold/forms.h"

namespace velkardune::wrenfold {
namespace {

constexpr std::size_t kMaxTaxonomyIdBytes = 256;

// None for a position that is missing or blank.
Object text_at(Handle entry, Py_ssize_t position) {
  return length(entry) > position ? optional_text(item(entry, position)) : none();
}

Object id_at(Handle entry, Py_ssize_t position, Handle fallback) {
  const Object given = text_at(entry, position);
  return given.is_none() ? borrow(fallback) : strip(given);
}

void check_id(Handle id) {
  if (!truth(id) || utf8(id).size() > kMaxTaxonomyIdBytes) {
    raise(PyExc_ValueError, "contributor taxonomy identity is invalid");
  }
}

Object verdict_record(Handle given) {
  return dict_of({
      {"verdict"_k, text_or(get(given, "verdict"_k), "evaluated"_k)},
      {"reason_code"_k, optional_text(get(given, "reason_code"_k))},
      {"threshold_version"_k, optional_text(get(given, "threshold_version"_k))},
      {"passed"_k, truth(get(given, "passed"_k))},
  });
}

Attribution attribution(Handle families, Handle name, Handle unattributed_family_id,
                        Handle unattributed_sub_family_id) {
  const Object entry = truth(families) ? get(families, name) : none();
  if (!truth(entry)) return {"unclassified"_k, none(), borrow(unattributed_family_id), none()};

  Attribution found;
  found.family = text_or(item(entry, 0), "unclassified"_k);
  found.sub_family = text_at(entry, 1);
  found.family_id = id_at(entry, 2, unattributed_family_id);
  found.sub_family_id =
      id_at(entry, 3, found.sub_family.is_none() ? Py_None : unattributed_sub_family_id);
  check_id(found.family_id);
  if (!found.sub_family_id.is_none()) check_id(found.sub_family_id);
  return found;
}

}  // namespace

Object taxonomy(Handle families, Handle name, Handle unattributed_family_id,
                Handle unattributed_sub_family_id) {
  const Attribution found =
      attribution(families, name, unattributed_family_id, unattributed_sub_family_id);
  return tuple_of({found.family, found.sub_family, found.family_id, found.sub_family_id});
}

Object failure_classification(Handle reason) {
  if (is_blank(reason)) return none();
  const Object text = lower(text_form(reason));
  const auto mentions = [&](auto... fragments) { return (contains(text, fragments) || ...); };
  if (mentions("timeout"_k)) return "timeout"_k;
  if (mentions("resource"_k, "memory"_k, "disk"_k)) return "resource_exhausted"_k;
  if (mentions("data"_k)) return "data_unavailable"_k;
  if (mentions("config"_k, "validat"_k)) return "configuration"_k;
  return "evaluation_failed"_k;
}

Object verdict_records(Handle verdicts, Handle passed, Handle rejection_code) {
  if (truth(verdicts)) return map_to_list(verdicts, verdict_record);
  return list_of({dict_of({
      {"verdict"_k, truth(passed) ? "passed"_k : "rejected"_k},
      {"reason_code"_k, optional_text(rejection_code)},
      {"threshold_version"_k, none()},
      {"passed"_k, passed},
  })});
}

void add_evaluation_terms(const Module& module) {
  module.def<taxonomy>(
      "_family(families: Mapping[str, Sequence[object]] | None, name: str, *, "
      "unattributed_family_id: str, "
      "unattributed_sub_family_id: str) -> tuple[str, str | None, str, str | None]");
  module.def<failure_classification>(
      "_failure_classification(reason: object | None) -> str | None");
  module.def<verdict_records>(
      "_verdicts(verdicts: Sequence[Mapping[str, Any]] | None, *, passed: bool, "
      "rejection_code: object | None) -> list[dict[str, Any]]");
}

}  // namespace velkardune::wrenfold
