#include "velkardune/simulator_engine/options/settlement/roll_sweep.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <set>
#include <vector>

#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/roll_walk.h"

namespace velkardune::settlement {
namespace {

// A candidate, read once for all bars.
struct Offer {
  Object id;
  std::int64_t listed;
  std::int64_t expiry;
  Object distance;  // From the target tenor: the first part of the selection key.
  Object expiry_text;
  std::optional<long long> small_distance;
};

// The selection key's order, of exact integers and exact texts: no code runs.
bool precedes(const Offer& left, const Offer& right) {
  if (left.small_distance && right.small_distance) {
    if (*left.small_distance != *right.small_distance) {
      return *left.small_distance < *right.small_distance;
    }
  } else if (compare(left.distance, Py_NE, right.distance)) {
    return compare(left.distance, Py_LT, right.distance);
  }
  const int by_expiry = PyUnicode_Compare(left.expiry_text.ptr(), right.expiry_text.ptr());
  if (by_expiry != 0) return by_expiry < 0;
  return PyUnicode_Compare(left.id.ptr(), right.id.ptr()) < 0;
}

// An active contract, until its expiry.
struct Holding {
  std::int64_t expiry;
  Object id;
  bool operator>(const Holding& other) const { return expiry > other.expiry; }
};

// `int(value)` of a value whose conversion runs no code, or nothing when it has none.
Object quiet_integer(Handle value) {
  if (is_exactly(value, PyLong_Type)) return borrow(value);
  const bool quiet =
      is_boolean(value) || is_exactly(value, PyUnicode_Type) || is_exactly(value, PyFloat_Type);
  if (!quiet) return {};
  Object integer = steal(PyNumber_Long(value.ptr()));
  if (!integer) PyErr_Clear();  // The walk raises it again, at the bar where it counts.
  return integer;
}

// A record that the sweep may read once for all bars: an exact dictionary whose reads run no code,
// where the walk reads its fields again at every bar.
bool is_quiet_record(Handle record) {
  return is_exactly(record, PyDict_Type) && reads_quietly(record);
}

class Sweep {
 public:
  explicit Sweep(RollState& state) : state_(state) {}

  // Reads every record and parses its times, in the order of the first bar's steps. False where
  // a record does not suit the sweep: the walk then takes the first bar, and reads again.
  bool open(Handle first_timestamp);

  // Goes over the bar. False, with nothing done, where it does not suit the sweep.
  bool take(std::size_t index, Handle timestamp);

 private:
  std::optional<std::int64_t> parse_quietly(Handle text);
  std::optional<std::int64_t> time_field(Handle contract, Key name);
  bool hold_active();
  bool read_offers();
  void order_offers();
  bool drop_expired(std::int64_t now);
  void update_available(std::int64_t now);
  const Offer* best_available() const;

  RollState& state_;
  bool aware_ = false;
  std::int64_t last_bar_ = std::numeric_limits<std::int64_t>::min();
  std::priority_queue<Holding, std::vector<Holding>, std::greater<>> holdings_;
  std::vector<Offer> offers_;  // In order of the selection key.
  std::vector<std::size_t> by_listing_;
  std::vector<std::size_t> by_expiry_;
  std::size_t listed_ = 0;   // Of `by_listing_`, those whose listing time has come,
  std::size_t expired_ = 0;  // and of `by_expiry_`, those whose expiry has.
  std::set<std::size_t> available_;
  Object active_ids_;
};

std::optional<std::int64_t> Sweep::parse_quietly(Handle text) {
  if (!is_exactly(text, PyUnicode_Type)) return std::nullopt;
  const Moment time = state_.parser.parse(text);
  if (!time.order || time.order->aware != aware_) return std::nullopt;
  return time.order->microseconds;
}

std::optional<std::int64_t> Sweep::time_field(Handle contract, Key name) {
  const Object text = find_item(contract, name);
  return text ? parse_quietly(text) : std::nullopt;
}

bool Sweep::hold_active() {
  for (const auto& [id, contract] : items_of(state_.active)) {
    if (!is_quiet_record(contract) || !is_exactly(id, PyUnicode_Type)) return false;
    const auto expiry = time_field(contract, "expiry"_k);
    if (!expiry) return false;
    holdings_.push({*expiry, id});
  }
  return true;
}

bool Sweep::read_offers() {
  for (const auto& [id, contract] : items_of(state_.candidates)) {
    if (!is_quiet_record(contract) || !is_exactly(id, PyUnicode_Type)) return false;
    const auto listed = time_field(contract, "listed_at"_k);
    if (!listed) return false;
    const Object expiry_text = find_item(contract, "expiry"_k);
    const auto expiry = expiry_text ? parse_quietly(expiry_text) : std::nullopt;
    if (!expiry) return false;
    const Object tenor = quiet_integer(get(contract, "tenor_days"_k));
    if (!tenor) return false;
    const Object distance = absolute(subtract(tenor, state_.target));
    offers_.push_back({id, *listed, *expiry, distance, expiry_text, small_integer(distance)});
  }
  return true;
}

void Sweep::order_offers() {
  std::ranges::sort(offers_, precedes);
  const auto indices = [&](auto time) {
    std::vector<std::size_t> order(offers_.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::ranges::sort(order, {}, [&](std::size_t index) { return offers_[index].*time; });
    return order;
  };
  by_listing_ = indices(&Offer::listed);
  by_expiry_ = indices(&Offer::expiry);
}

bool Sweep::open(Handle first_timestamp) {
  if (!is_exactly(first_timestamp, PyUnicode_Type)) return false;
  const Moment first = state_.parser.parse(first_timestamp);
  if (!first.order) return false;
  aware_ = first.order->aware;
  if (!hold_active() || !read_offers()) return false;
  order_offers();
  active_ids_ = active_ids(state_);
  return true;
}

bool Sweep::drop_expired(std::int64_t now) {
  bool dropped = false;
  for (; !holdings_.empty() && holdings_.top().expiry <= now; holdings_.pop()) {
    checked(PyDict_DelItem(state_.active.ptr(), holdings_.top().id.ptr()));
    dropped = true;
  }
  return dropped;
}

// Candidates become available when listed and stop at their expiry.
void Sweep::update_available(std::int64_t now) {
  for (; listed_ < by_listing_.size() && offers_[by_listing_[listed_]].listed <= now; ++listed_) {
    if (now < offers_[by_listing_[listed_]].expiry) available_.insert(by_listing_[listed_]);
  }
  for (; expired_ < by_expiry_.size() && offers_[by_expiry_[expired_]].expiry <= now; ++expired_) {
    available_.erase(by_expiry_[expired_]);
  }
}

// Passes over the few that are active already.
const Offer* Sweep::best_available() const {
  for (const std::size_t index : available_) {
    if (!find_item(state_.active, offers_[index].id)) return &offers_[index];
  }
  return nullptr;
}

bool Sweep::take(std::size_t index, Handle timestamp) {
  const auto now = parse_quietly(timestamp);
  if (!now || *now < last_bar_) return false;
  last_bar_ = *now;
  bool changed = drop_expired(*now);
  update_available(*now);
  if (changed || PyDict_GET_SIZE(state_.active.ptr()) == 0) {
    if (const Offer* offer = best_available()) {
      roll_into(state_, index, offer->id, timestamp);
      holdings_.push({offer->expiry, offer->id});
      changed = true;
    }
  }
  if (changed) active_ids_ = active_ids(state_);
  append(state_.active_by_bar, active_ids_);
  return true;
}

}  // namespace

void roll_over(RollState& state, Handle bar_timestamps) {
  Elements bars = elements_of(bar_timestamps);
  Object timestamp = bars.next();
  std::size_t index = 0;
  const bool listed =
      is_exactly(bar_timestamps, PyList_Type) || is_exactly(bar_timestamps, PyTuple_Type);
  Sweep sweep(state);
  if (timestamp && listed && sweep.open(timestamp)) {
    for (; timestamp && sweep.take(index, timestamp); timestamp = bars.next()) ++index;
  }
  walk_bars(state, bars, std::move(timestamp), index);
}

}  // namespace velkardune::settlement
