/*
 * Rolls bar by bar, reading the contract fields again at each one. A bar first drops what has
 * expired, then gathers the candidates open at that time, may roll into the best of them, and last
 * records the active ids. The order matters: a drop permits a roll and also frees its id for a
 * candidate. Texts seen before come from the parser kept in the state.
 */
#include "velkardune/simulator_engine/options/settlement/roll_walk.h"

#include <vector>

#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/contract.h"

namespace velkardune::settlement {
namespace {

Moment parsed_field(RollState& state, Handle contract, Key name) {
  return state.parser.parse(text_field(contract, name));
}

// Returns whether any had expired. Each expiry is read and compared in the order of the map.
bool drop_expired(RollState& state, const Moment& now) {
  // Ids are collected first, because a dictionary must not lose keys while it is iterated.
  std::vector<Object> expired;
  for (const auto& [id, contract] : items_of(state.active)) {
    if (not_later(parsed_field(state, contract, "expiry"_k), now)) expired.push_back(id);
  }
  for (const Object& id : expired) checked(PyObject_DelItem(state.active.ptr(), id.ptr()));
  return !expired.empty();
}

// (distance from the target tenor, expiry text, id): the smallest is selected.
Object selection_key(const RollState& state, Handle id, Handle contract) {
  const Object tenor = integer_form(field(contract, "tenor_days"_k));
  // With a target of 30, tenors of 28 and 32 are both 2 away, so the expiry text decides, and
  // after it the id.
  return tuple_of({absolute(subtract(tenor, state.target)), text_field(contract, "expiry"_k), id});
}

std::vector<Object> available_keys(RollState& state, const Moment& now) {
  std::vector<Object> keys;
  for (const auto& [id, contract] : items_of(state.candidates)) {
    const Moment listed = parsed_field(state, contract, "listed_at"_k);
    const Moment expiry = parsed_field(state, contract, "expiry"_k);
    // A candidate is open from its listing up to, but not at, its expiry. Its tenor is read only
    // past this test, so a bad tenor in a closed candidate raises nothing.
    if (not_later(listed, now) && earlier(now, expiry) && !contains(state.active, id)) {
      keys.push_back(selection_key(state, id, contract));
    }
  }
  return keys;
}

// `min(keys)`: the first of the smallest.
const Object& least(const std::vector<Object>& keys) {
  const Object* best = &keys.front();
  for (auto key = keys.begin() + 1; key != keys.end(); ++key) {
    if (compare(*key, Py_LT, *best)) best = &*key;
  }
  return *best;
}

void walk_bar(RollState& state, std::size_t index, Handle timestamp) {
  const Object text = text_form(timestamp);
  const Moment now = state.parser.parse(text);
  const bool expired = drop_expired(state, now);
  const std::vector<Object> keys = available_keys(state, now);
  // One contract at most is added at a bar, even when several expired.
  if (!keys.empty() && (expired || length(state.active) == 0)) {
    roll_into(state, index, item(least(keys), 2), text);
  }
  append(state.active_by_bar, active_ids(state));
}

}  // namespace

void walk_bars(RollState& state, Elements& bars, Object timestamp, std::size_t index) {
  for (; timestamp; timestamp = bars.next(), ++index) walk_bar(state, index, timestamp);
}

}  // namespace velkardune::settlement
