#include "velkardune/simulator_engine/options/settlement/cash.h"

#include <stdexcept>
#include <vector>

#include "common/array.h"
#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/contract.h"
#include "velkardune/simulator_engine/options/settlement/positions.h"
#include "velkardune/simulator_engine/options/settlement/timeline.h"

namespace velkardune::settlement {
namespace {

constinit ContractField expiry{"expiry"_k};
constinit ContractField underlying{"underlying"_k};

// `container[key]`, where an exact dictionary looks at the key's remembered place first.
Object item_at(Handle container, Handle key, ItemHint& place) {
  return is_exactly(container, PyDict_Type) ? place.item(container, key) : item(container, key);
}

// The marks of a call's bars: `float(marks_by_bar[bar][underlying])`, with each bar's place in
// the marks by bar, at first that of the bar among the bars, and the underlying's place in the last
// bar's marks.
class Marks {
 public:
  explicit Marks(Handle by_bar) : by_bar_(by_bar) {}

  double spot(const Bar& bar, Handle underlying_name) {
    while (bar.index >= bar_places_.size()) {
      bar_places_.emplace_back(static_cast<Py_ssize_t>(bar_places_.size()));
    }
    const Object marks = item_at(by_bar_, bar.text, bar_places_[bar.index]);
    return double_form(item_at(marks, underlying_name, underlying_place_));
  }

 private:
  Handle by_bar_;
  std::vector<ItemHint> bar_places_;
  ItemHint underlying_place_;
};

Object matrix_shaped_like(Handle tape, Handle values, const char* refusal) {
  Object matrix = float_array(values);
  const Object shape = attr(matrix, "shape"_k);
  if (compare(shape, Py_NE, attr(tape, "shape"_k))) raise(PyExc_ValueError, refusal);
  return matrix;
}

Object underlying_marks(Handle tape) {
  const Object marks = get(attr(tape, "liquidity"_k), "underlying_mark"_k);
  if (marks.is_none()) raise(PyExc_ValueError, "missing_option_settlement_input: underlying_mark");
  return matrix_shaped_like(tape, marks, "invalid_option_settlement_input: underlying_mark");
}

// `numpy.zeros(length)`, which nobody else holds until it is returned.
NewArray zeros_of(Handle length) {
  NewArray result = new_array(length);
  std::ranges::fill(result.elements, 0.0);
  return result;
}

// Only a weights matrix that grew during the call has a row beyond the result.
[[noreturn]] void beyond_the_end(Handle pnl, std::size_t index) {
  item(pnl, index);  // Raises as NumPy's index does.
  throw std::logic_error("an element beyond the end of an array");
}

}  // namespace

Object settle_positions(Handle positions, Handle contracts, Handle marks_by_bar,
                        Handle bar_timestamps) {
  Positions open(positions);
  const Object& ids = open.ids();
  const auto count = static_cast<std::size_t>(PyTuple_GET_SIZE(ids.ptr()));
  const Object cash = dict_with_room(count);

  Timeline timeline(bar_timestamps, 0);  // Expiries are often times of bars.
  Marks marks(marks_by_bar);
  for (std::size_t rank = 0; rank < count; ++rank) {
    const Handle id = PyTuple_GET_ITEM(ids.ptr(), static_cast<Py_ssize_t>(rank));
    // Positions are often kept in the order of the contracts.
    ItemHint contract_place(open.place(rank));
    const Object contract = item_at(contracts, id, contract_place);
    const Bar* bar = timeline.settlement_bar(expiry.text(contract));
    if (bar == nullptr) continue;
    const double spot = marks.spot(*bar, underlying.text(contract));
    const double value = intrinsic_value(contract, spot);
    set_item(cash, id, open.take(rank) * value);
  }
  return callee(global("CashSettlementResult"_k))(
      {{"position_ids_before_settlement"_k, ids},
       {"cash_settlement_by_contract"_k, cash},
       {"positions_after_settlement"_k, open.still_open()}});
}

Object pnl_by_bar(Handle weights, Handle tape) {
  const Object held =
      matrix_shaped_like(tape, weights, "weights shape must match option input tape");
  const Object marks = underlying_marks(tape);
  const auto [pnl, sums] = zeros_of(item(attr(tape, "shape"_k), 0));

  const Object bars = attr(tape, "bar_timestamps"_k);
  Timeline timeline(bars, known_length(bars));  // As many expiries again, before the ids are read.
  timeline.parse_all_bars();

  std::size_t next_column = 0;
  for (const Object& id : elements_of(attr(tape, "contract_ids"_k))) {
    const std::size_t column = next_column++;
    const Object metadata = attr(tape, "contract_metadata"_k);
    const Object contract = item(metadata, text_form(id));
    const Bar* bar = timeline.settlement_bar(expiry.text(contract));
    if (bar == nullptr) continue;
    const double position = element_at(held, bar->index, column);
    if (position == 0.0) continue;
    const double value = intrinsic_value(contract, element_at(marks, bar->index, column));
    if (bar->index >= sums.size()) beyond_the_end(pnl, bar->index);
    sums[bar->index] += value * position;
  }
  return pnl;
}

}  // namespace velkardune::settlement
