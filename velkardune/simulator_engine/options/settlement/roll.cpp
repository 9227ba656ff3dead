#include "velkardune/simulator_engine/options/settlement/roll.h"

#include <vector>

#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/contract.h"
#include "velkardune/simulator_engine/options/settlement/timeline.h"

namespace velkardune::settlement {
namespace {

// What comes from the record is null until a bar needs it, so that a bad field fails at that bar.
struct Contract {
  Object id;
  Object record;
  Object listed_at{};
  Object expiry{};
  Object rank{};  // (distance from the target tenor, expiry text, id): the smallest is selected.
};

// A later record with the id of an earlier one takes its place.
std::vector<Contract> distinct_contracts(Handle records) {
  const Object by_id = dict_of();
  for (const Object& record : elements_of(records)) {
    set_item(by_id, text_field(record, "contract_id"_k), record);
  }
  std::vector<Contract> contracts;
  for (const auto& [id, record] : items_of(by_id)) contracts.push_back({id, record});
  return contracts;
}

class Book {
 public:
  Book(Handle active, Handle candidates, Handle target_tenor)
      : active_(distinct_contracts(active)),
        candidates_(distinct_contracts(candidates)),
        target_tenor_(integer_form(target_tenor)) {
    list_active();
  }

  // Moves on to a bar. Returns the candidate that was rolled into there, or null.
  const Contract* advance(Handle timestamp_text) {
    const Object now = parser_.parse(timestamp_text);
    const bool roll_is_due = drop_expired(now) || active_.empty();
    const Contract* selected = review_candidates(now, roll_is_due);
    if (selected != nullptr) {
      active_.push_back(*selected);
      list_active();
    }
    return selected;
  }

  // A sorted tuple.
  const Object& active_ids() const { return active_ids_; }

 private:
  void list_active() {
    const Object ids = list_of();
    for (const Contract& contract : active_) append(ids, contract.id);
    active_ids_ = to_tuple(sorted(ids));
    active_id_set_ = to_frozenset(ids);
  }

  void read_once(Object& time, const Contract& contract, Key name) {
    if (!time) time = parser_.parse(text_field(contract.record, name));
  }

  // Returns whether any had expired. Each expiry is read and compared in the order of the map.
  bool drop_expired(Handle now) {
    std::vector<Contract> unexpired;
    for (Contract& contract : active_) {
      read_once(contract.expiry, contract, "expiry"_k);
      if (!compare(contract.expiry, Py_LE, now)) unexpired.push_back(contract);
    }
    if (unexpired.size() == active_.size()) return false;
    active_ = std::move(unexpired);
    list_active();
    return true;
  }

  bool is_available(Contract& candidate, Handle now) {
    read_once(candidate.listed_at, candidate, "listed_at"_k);
    read_once(candidate.expiry, candidate, "expiry"_k);
    return compare(candidate.listed_at, Py_LE, now) && compare(now, Py_LT, candidate.expiry) &&
           !contains(active_id_set_, candidate.id);
  }

  Object rank_of(const Contract& candidate) const {
    const Object tenor = integer_form(field(candidate.record, "tenor_days"_k));
    return tuple_of({absolute(subtract(tenor, target_tenor_)),
                     text_field(candidate.record, "expiry"_k), candidate.id});
  }

  // Ranks every candidate at the first bar at which it is available, whether or not a roll is due.
  // Returns the best available one if it is.
  const Contract* review_candidates(Handle now, bool roll_is_due) {
    const Contract* best = nullptr;
    for (Contract& candidate : candidates_) {
      if (candidate.rank && !roll_is_due) continue;
      if (!is_available(candidate, now)) continue;
      if (!candidate.rank) candidate.rank = rank_of(candidate);
      if (best == nullptr || compare(candidate.rank, Py_LT, best->rank)) best = &candidate;
    }
    return roll_is_due ? best : nullptr;
  }

  std::vector<Contract> active_;
  std::vector<Contract> candidates_;
  Object target_tenor_;
  Object active_ids_;
  Object active_id_set_;
  TimeParser parser_;
};

}  // namespace

Object roll_expired(Handle active_contracts, Handle candidate_contracts, Handle bar_timestamps,
                    Handle target_tenor_days) {
  Book book(active_contracts, candidate_contracts, target_tenor_days);
  const Object active_by_bar = list_of();
  const Object events = list_of();
  for (const Object& timestamp : elements_of(bar_timestamps)) {
    const Object text = text_form(timestamp);
    if (const Contract* selected = book.advance(text)) {
      append(events, callee(global("RollEvent"_k))({{"bar_index"_k, length(active_by_bar)},
                                                    {"contract_id"_k, selected->id},
                                                    {"selected_from_available_as_of"_k, text}}));
    }
    append(active_by_bar, book.active_ids());
  }
  return callee(global("RollResult"_k))(
      {{"active_by_bar"_k, to_tuple(active_by_bar)}, {"roll_events"_k, to_tuple(events)}});
}

}  // namespace velkardune::settlement
