#include "velkardune/config/dovetack/settings.h"

#include "common/common.h"
#include "velkardune/config/dovetack/validators.h"

namespace velkardune::dovetack {
namespace {

// The search keys of a payload; the other allowed keys belong to other modules.
Object knobs_of(Handle payload) {
  const Object names = global("DOVETACK_KNOBS"_k);
  Object knobs = dict_of();
  for (const auto& [key, value] : items_of(payload)) {
    const Object name = as_text(key);
    if (contains(names, name)) set_item(knobs, name, value);
  }
  return knobs;
}

}  // namespace

Object default_n_jobs() {
  return at_least(1, truthy_or(callee(global("os"_k), "cpu_count"_k)(), to_object(1)));
}

Object default_dovetack() {
  return callee(global("Dovetack"_k))(
      {{"default_algorithm"_k, global("DEFAULT_ALGORITHM"_k)},
       {"n_jobs"_k, by_name<default_n_jobs>()},
       {"batch_size"_k, global("DEFAULT_BATCH_SIZE"_k)},
       {"process_timeout_seconds"_k, global("DEFAULT_PROCESS_TIMEOUT_SECONDS"_k)},
       {"borrowlume"_k, global("DEFAULT_BORROWLUME"_k)},
       {"process_worker_memory_gib"_k, global("DEFAULT_PROCESS_WORKER_MEMORY_GIB"_k)},
       {"restart_threshold"_k, global("DEFAULT_RESTART_THRESHOLD"_k)},
       {"elite_fraction"_k, global("DEFAULT_ELITE_FRACTION"_k)},
       {"diversity_weight"_k, global("DEFAULT_DIVERSITY_WEIGHT"_k)},
       {"parsimony_weight"_k, global("DEFAULT_PARSIMONY_WEIGHT"_k)},
       {"operator_rates"_k, to_dict(global("DEFAULT_OPERATOR_RATES"_k))}});
}

Object payload_value(Handle payload, Handle key, Handle fallback) {
  Object value = get(payload, key, fallback);
  return value.is_none() ? borrow(fallback) : value;
}

Object settings_from_payload(Handle payload) {
  refuse_unknown_keys(payload, global("_TOP_LEVEL_KEYS"_k), "dovetack");
  const Object knobs = knobs_of(payload);
  const Object defaults = by_name<default_dovetack>();

  const auto raw = [&](Key key) { return payload_value(knobs, key, attr(defaults, key)); };
  const auto number = [&](Key key, auto validate) { return Entry(key, validate(raw(key), key)); };
  return callee(global("Dovetack"_k))(
      {{"default_algorithm"_k, validate_algorithm(raw("default_algorithm"_k))},
       number("n_jobs"_k, positive_int),
       number("batch_size"_k, positive_int),
       {"process_timeout_seconds"_k, attr(defaults, "process_timeout_seconds"_k)},
       {"borrowlume"_k, validate_borrowlume(raw("borrowlume"_k))},
       number("process_worker_memory_gib"_k, positive_float),
       number("restart_threshold"_k, positive_int),
       number("elite_fraction"_k, bounded_fraction),
       number("diversity_weight"_k, finite_float),
       number("parsimony_weight"_k, finite_float),
       {"operator_rates"_k, operator_rates(get(knobs, "operator_rates"_k))}});
}

}  // namespace velkardune::dovetack
