// What a roll has made so far, in the form that its steps give it: either way of going over the
// bars can take it up from the other at any bar.
#pragma once

#include <cstddef>

#include "common/containers.h"
#include "common/object.h"
#include "velkardune/simulator_engine/options/settlement/moment.h"

namespace velkardune::settlement {

struct RollState {
  explicit RollState(TimeParser time_parser) : parser(std::move(time_parser)) {}

  Object active;      // Contract id to record, in order of insertion.
  Object candidates;  // The same, for the candidates.
  Object target;      // The target tenor, an integer.
  Object active_by_bar = list_of();
  Object events = list_of();
  TimeParser parser;
};

// Makes `id` of the candidates active, and notes the roll at the bar of `index` and `text`.
void roll_into(RollState& state, std::size_t index, Handle id, Handle text);

// The sorted ids of the active contracts.
inline Object active_ids(const RollState& state) {
  return to_tuple(sorted(state.active));
}

}  // namespace velkardune::settlement
