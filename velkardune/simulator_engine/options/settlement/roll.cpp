/*
 * Sets up a roll and packs its outcome. The records, indexed by id, and the target tenor go into
 * one RollState, `roll_over` takes it through the bars, and the two lists filled on the way become
 * tuples. Both ways of going over the bars add a contract through `roll_into`, so they leave the
 * same kind of state.
 */
#include "velkardune/simulator_engine/options/settlement/roll.h"

#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/contract.h"
#include "velkardune/simulator_engine/options/settlement/roll_state.h"
#include "velkardune/simulator_engine/options/settlement/roll_sweep.h"

namespace velkardune::settlement {
namespace {

// A later record with the id of an earlier one takes its place.
Object contracts_by_id(Handle records) {
  const Object by_id = dict_of();
  for (const Object& record : elements_of(records)) {
    // Setting a key again keeps its first place: ids a, b, a leave the order a, b, with the last
    // record under a.
    set_item(by_id, text_field(record, "contract_id"_k), record);
  }
  return by_id;
}

}  // namespace

void roll_into(RollState& state, std::size_t index, Handle id, Handle text) {
  set_item(state.active, id, item(state.candidates, id));
  append(state.events, callee(global("RollEvent"_k))({{"bar_index"_k, index},
                                                      {"contract_id"_k, id},
                                                      {"selected_from_available_as_of"_k, text}}));
}

Object roll_expired(Handle active_contracts, Handle candidate_contracts, Handle bar_timestamps,
                    Handle target_tenor_days) {
  // Each bar's time, and the listing and expiry of each record, at most.
  RollState state(TimeParser(known_length(bar_timestamps) + known_length(active_contracts) +
                             2 * known_length(candidate_contracts)));
  state.active = contracts_by_id(active_contracts);
  state.candidates = contracts_by_id(candidate_contracts);
  // Needed before `roll_over`, which measures tenors against it.
  state.target = integer_form(target_tenor_days);
  roll_over(state, bar_timestamps);
  return callee(global("RollResult"_k))({{"active_by_bar"_k, to_tuple(state.active_by_bar)},
                                         {"roll_events"_k, to_tuple(state.events)}});
}

}  // namespace velkardune::settlement
