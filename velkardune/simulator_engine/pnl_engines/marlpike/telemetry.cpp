/*
 * Runs the residual step and, when there is an observer, tells it about the run. Without one the
 * call goes straight to the computation and no tag is built. With one, the entry tags come from
 * the inputs alone, the decision adds what the computation noted in a shared context together with
 * its result or error, and the exit repeats the decision's tags. The flush hook comes last, after
 * success and failure alike, and an error of the computation still reaches the caller.
 */
#include "velkardune/simulator_engine/pnl_engines/marlpike/telemetry.h"

#include "common/common.h"
#include "velkardune/simulator_engine/pnl_engines/marlpike/residuals.h"

namespace velkardune::marlpike {
namespace {

struct Phase {
  Key behaviour;
  double number;
};

constexpr Phase kEntry{"entry"_k, 1.0};
constexpr Phase kDecision{"decision"_k, 2.0};
constexpr Phase kExit{"exit"_k, 3.0};

void observe(Handle observer, const Phase& phase, Handle tags) {
  by_name<record_observation>({observer, phase.behaviour, to_object(phase.number), tags});
}

int presence(Handle value) {
  return value.is_none() ? 0 : 1;
}

Py_ssize_t length_if_present(Handle value) {
  return value.is_none() ? 0 : safe_length(value);
}

// Python's booleans are integers too, so True has to be ruled out by name. NumPy's integer scalars
// do not derive from int, hence the second test.
bool is_integer_tick(Handle t) {
  if (is_integer(t)) return !is_boolean(t);
  return is_instance(t, attr(global("numpy"_k), "integer"_k));
}

}  // namespace

Object record_observation(Handle observer, Handle behaviour, Handle value, Handle tags) {
  return callee(global(kRecordHook))({observer,
                                      {"surface"_k, global("_MARLPIKE_SURFACE"_k)},
                                      {"behaviour"_k, behaviour},
                                      {"value"_k, value},
                                      {"tags"_k, tags}});
}

Py_ssize_t safe_length(Handle value) {
  try {
    return length(value);
  } catch (const Error& error) {
    const Except handling(error, PyExc_Exception);
    return -1;
  }
}

Object input_shape_tags(Handle returns_row, Handle factor_model, Handle t, Handle universe_mask) {
  return dict_of({
      {"returns_present_shape"_k, presence(returns_row)},
      {"returns_length_shape"_k, length_if_present(returns_row)},
      {"factor_model_present_shape"_k, presence(factor_model)},
      {"tick_present_shape"_k, presence(t)},
      {"tick_int_shape"_k, is_integer_tick(t) ? 1 : 0},
      {"universe_mask_present_shape"_k, presence(universe_mask)},
      {"universe_mask_length_shape"_k, length_if_present(universe_mask)},
  });
}

Object shape_tags(const Arguments& args) {
  Object tags = input_shape_tags(args["returns_row"_k], args["factor_model"_k], args["t"_k],
                                 args["universe_mask"_k]);
  // Later entries win: a context entry with the name of an input tag replaces it, and the result,
  // status and error tags below replace both.
  if (const Handle context = args["telemetry_context"_k]; !context.is_none()) {
    for (const auto& [name, value] : items_of(context)) set_item(tags, name, value);
  }
  // The marker tells a result of None, tagged as present 0 and length 0, from no result at all,
  // which adds no tag.
  if (const Handle result = args["result"_k]; !result.is(global("_MISSING"_k))) {
    set_item(tags, "result_present_shape"_k, presence(result));
    set_item(tags, "result_length_shape"_k, length_if_present(result));
  }
  if (const Handle status = args["status"_k]; !status.is_none()) set_item(tags, "status"_k, status);
  if (const Handle error = args["error"_k]; !error.is_none()) {
    // Only the length of the type's name goes out: a ValueError gives 10.
    set_item(tags, "error_type_length_shape"_k, length(type_name(error)));
  }
  return tags;
}

Object observed_residual_returns(Handle returns_row, Handle factor_model, Handle t,
                                 Handle universe_mask, Handle observer) {
  if (observer.is_none()) {
    return by_name<residual_returns>({returns_row, factor_model, t, universe_mask});
  }

  // The computation fills this while it runs, so shapes noted before a failure still reach the
  // decision's tags.
  const Object context = dict_of();
  // Null values are left out of the call.
  const auto tags_with = [&](Handle given_context, Handle result, Handle status, Handle error) {
    return by_name<shape_tags>(
        {returns_row, factor_model, t, universe_mask, given_context, result, status, error});
  };
  const Object entry_tags = tags_with({}, {}, {}, {});
  observe(observer, kEntry, entry_tags);

  // The exit starts from a copy of the entry's tags, so it has something to report even if
  // building the decision's tags fails.
  Object exit_tags = to_dict(entry_tags);
  const auto decide = [&](Handle result, Handle status, Handle error) {
    exit_tags = tags_with(context, result, status, error);
    observe(observer, kDecision, exit_tags);
  };
  const auto run = [&] {
    try {
      Object result =
          by_name<residual_returns>({returns_row, factor_model, t, universe_mask, context});
      // The computation writes the status last, so it is there once the call has returned.
      decide(result, text_form(item(context, "status"_k)), {});
      return result;
    } catch (const Error& error) {
      const Except handling(error, PyExc_Exception);
      decide({}, "error"_k, error.exception());
      throw;
    }
  };
  return try_finally(run, [&] {
    observe(observer, kExit, exit_tags);
    callee(global(kFlushHook))({observer});
  });
}

}  // namespace velkardune::marlpike
