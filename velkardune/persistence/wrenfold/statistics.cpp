/*
 * Turns loosely shaped statistics into the names and finite floats that events carry. Evaluations
 * and local projections first pass their keys through one check against the shared tables, so an
 * unknown or retired name stops the call before a value is converted. An evaluation then reads a
 * fixed list of figures, while a projection walks the source and captures, drops or renames each
 * entry. Simulation reports and numeric mappings skip the key check: the first reads just two
 * private entries, the second takes any key but no value that is not finite.
 */
#include "velkardune/persistence/wrenfold/statistics.h"

#include <cmath>

#include "velkardune/persistence/wrenfold/constants.h"

namespace velkardune::wrenfold {
namespace {

// Iterating a mapping yields its keys. For other objects only the instance `__dict__` counts, so a
// property or class attribute is not checked, though `statistic` can still read it. None has no
// `__dict__` and gives an empty tuple, which passes.
Object statistic_keys(Handle source) {
  if (is_mapping(source)) return to_tuple(source);
  return to_tuple(optional_attr(source, "__dict__"_k, tuple_of()));
}

// Reached only after all the tables have turned the key down. A key with an entry among the
// retired ones is reported with its replacement, so the caller learns the new name; the rest are
// told where to add it.
[[noreturn]] void refuse_key(Handle key) {
  const Object replacement = get(global(kRetiredStatistics), key);
  const Text fault =
      replacement.is_none()
          ? Text("is not recognized; add it to the canonical contract or explicit ignore list"_k)
          : concat({"is retired; use ", repr_form(replacement)});
  raise(PyExc_ValueError, concat({"summary statistic key ", repr_form(key), " ", fault}));
}

// `preferred`, or the named statistic when that is None.
Object or_statistic(Handle preferred, Handle stats, Key name) {
  // Only None gives way: a `preferred` of 0 is kept and the statistic is not read.
  return preferred.is_none() ? by_name<statistic>({stats, name}) : borrow(preferred);
}

// The score sits one level down. When "liquidity_metrics" is missing or is no mapping the score is
// None, not an error.
Object liquidity_score(Handle stats) {
  const Object liquidity = by_name<statistic>({stats, "liquidity_metrics"_k});
  return is_mapping(liquidity) ? get(liquidity, "liquidity_score"_k) : none();
}

// Two local names may stand for one statistic, as long as they agree.
void store_projected(Handle projected, Handle target, Handle value) {
  // Look before writing, since the write would lose the earlier value. Two names that give 1 and
  // 1.0 for one target pass, as Python holds them equal; 1 and 2 raise.
  if (const Object earlier = find_item(projected, target)) {
    const RecursionCap cap;
    if (compare(earlier, Py_NE, value)) {
      raise(PyExc_ValueError,
            concat({"summary statistic has conflicting values for ", repr_form(target)}));
    }
  }
  set_item(projected, target, value);
}

Object project_local_statistics(Handle stats) {
  if (stats.is_none()) return none();
  const Object renames = global(kLocalRenames);
  const Object ignores = global(kLocalIgnores);
  const Object capture_fields = global(kLocalCaptureFields);
  // This has to come before the loop: there, a key without a rename keeps its own name, so an
  // unknown key would otherwise slip into the event unchanged.
  by_name<validate_statistic_keys>({stats, renames, ignores, capture_fields});

  Object projected = dict_of();
  for (const auto& [key, value] : items_of(stats)) {
    // Captured fields are tested first, so one that is also in the ignore table is still kept.
    // They go in as given, under their own key, and even the text "unavailable" stays.
    if (contains(capture_fields, key)) {
      set_item(projected, key, value);
    } else if (!contains(ignores, key)) {
      // The text "unavailable" becomes None, so a statistic that could not be had keeps its key
      // but carries no value.
      const bool unavailable = is_text(value) && equal(value, "unavailable"_k);
      store_projected(projected, get(renames, key, key), unavailable ? none() : value);
    }
  }
  return projected;
}

// An absent level gives None, a level of the wrong type raises, and an empty mapping gives an
// empty dictionary, so "not reported" and "no columns" stay apart.
Object per_column_statistics(Handle stats) {
  const Object custom = get(stats, "_custom_stats"_k);
  if (custom.is_none()) return none();
  if (!is_mapping(custom)) raise(PyExc_ValueError, "_custom_stats must be a mapping");
  const Object per_column = get(custom, "per_column_stats"_k);
  if (per_column.is_none()) return none();
  if (!is_mapping(per_column)) {
    raise(PyExc_ValueError, "_custom_stats.per_column_stats must be a mapping");
  }
  return to_dict(per_column);
}

}  // namespace

// Conversion follows Python's `float`: the text "0.5" gives 0.5 and "nan" gives None, but text
// that is no number raises instead of becoming None.
Object finite_number(Handle value) {
  if (value.is_none()) return none();
  Object number = float_form(value);
  return std::isfinite(double_form(number)) ? number : none();
}

Object statistic(Handle source, Handle name) {
  return is_mapping(source) ? get(source, name) : optional_attr(source, name);
}

// The alias "correlation" is also read when "agent_is_correlation" is present but None.
Object agent_correlation(Handle stats) {
  return or_statistic(by_name<statistic>({stats, "agent_is_correlation"_k}), stats,
                      "correlation"_k);
}

void validate_statistic_keys(Handle source, Handle renames, Handle ignores, Handle capture_fields) {
  const Object canonical = global(kCanonicalStatistics);
  for (const Object& key : elements_of(statistic_keys(source))) {
    const bool accepted = contains(canonical, key) || contains(renames, key) ||
                          contains(ignores, key) || contains(capture_fields, key);
    if (!accepted) refuse_key(key);
  }
}

// The result is a pair even without statistics, so a caller can unpack it unconditionally.
Object simulation_statistics(Handle stats) {
  if (stats.is_none()) return tuple_of({none(), none()});
  return tuple_of({by_name<finite_number>({get(stats, "_expression_elapsed_seconds"_k)}),
                   per_column_statistics(stats)});
}

Object evaluation_statistics(Handle stats, Handle is_correlation, Handle is_pnl_mi) {
  // No capture fields are passed here, so the default in the registered signature, an empty set,
  // applies.
  by_name<validate_statistic_keys>({stats, global(kEvaluationRenames), global(kEvaluationIgnores)});
  const auto number = [](const Value& value) { return by_name<finite_number>({value}); };
  // Each figure ends in `finite_number`, whether it came from the override or from the statistic,
  // so an infinite override turns into None.
  const auto figure = [&](Key name, Handle preferred = Py_None) {
    return Entry(name, number(or_statistic(preferred, stats, name)));
  };
  // All the names are present in the result, with None for what is missing. "returns" beats
  // "annualized_returns": 0.12 and 0.10 give 0.12, and the second is read only when the first is
  // None.
  return dict_of({
      figure("sharpe"_k),
      figure("annualized_returns"_k, by_name<statistic>({stats, "returns"_k})),
      figure("turnover"_k),
      figure("drawdown"_k),
      figure("delta_exposure"_k),
      figure("max_weight"_k),
      figure("quality_score"_k),
      figure("is_correlation"_k, is_correlation),
      {"agent_is_correlation"_k, number(agent_correlation(stats))},
      figure("abs_weight_sum_mean"_k),
      figure("margin"_k),
      figure("long_count"_k),
      figure("short_count"_k),
      figure("is_pnl_mi"_k, is_pnl_mi),
      figure("backtest_row_count"_k),
      figure("max_row_elapsed_seconds"_k),
      {"liquidity_score"_k, number(liquidity_score(stats))},
  });
}

// Stricter than `evaluation_statistics`: a None, NaN or infinite value raises here, and only a
// missing mapping is let through, as an empty dictionary.
Object numeric_mapping(Handle value, Handle field) {
  Object numbers = dict_of();
  if (value.is_none()) return numbers;
  if (!is_mapping(value)) raise(PyExc_TypeError, concat({text_form(field), " must be a mapping"}));
  for (const auto& [key, given] : items_of(value)) {
    // Keys are compared as text from here on, so 1 and "1" fall together and the later one stays.
    const Text name = text_form(key);
    const Object number = by_name<finite_number>({given});
    if (number.is_none()) {
      raise(PyExc_ValueError, concat({text_form(field), ".", name, " must be a finite number"}));
    }
    set_item(numbers, name, number);
  }
  return numbers;
}

// The signature texts hold the defaults that the C++ functions rely on, such as None for an
// override that is not given.
void add_statistics(const Module& module) {
  module.def<finite_number>("_number(value: object | None) -> float | None");
  module.def<statistic>("_value(source: object, name: str) -> object | None");
  module.def<statistic_keys>("_summary_statistic_keys(source: object) -> tuple[object, ...]");
  module.def<validate_statistic_keys>(
      "_validate_summary_statistic_keys(source: object, *, renames: Mapping[str, str], "
      "ignores: frozenset[str], capture_fields: frozenset[str] = frozenset()) -> None",
      "Classify summary input keys before any value projection occurs.");
  module.def<simulation_statistics>(
      "_simulation_payload_statistics(stats: Mapping[str, Any] | None) "
      "-> tuple[float | None, dict[str, Any] | None]");
  module.def<evaluation_statistics>(
      "_stats_object(stats: object, *, is_correlation: object | None = None, "
      "is_pnl_mi: object | None = None) -> dict[str, float | None]");
  module.def<numeric_mapping>("_numeric_mapping(value: object, *, field: str) -> dict[str, float]");
  module.def<project_local_statistics>(
      "_project_summary_statistics(stats: Mapping[str, Any] | None) -> dict[str, Any] | None",
      "Project local simulation statistics into the event statistic dialect.");
}

}  // namespace velkardune::wrenfold
