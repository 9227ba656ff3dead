#include "velkardune/simulator_engine/options/settlement/timeline.h"

#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/contract.h"

namespace velkardune::settlement {

Object TimeParser::parse(Handle text) {
  Object time = find_item(times_, text);
  if (!time) {
    time = callee(global("parse_timestamp"_k))({text});
    set_item(times_, text, time);
  }
  return time;
}

bool Timeline::parse_next_bar() {
  if (!unparsed_) unparsed_ = elements_of(timestamps_);
  if (!unparsed_->advance()) return false;
  const Object text = text_form(unparsed_->current());
  bars_.push_back({bars_.size(), text, parser_.parse(text)});
  return true;
}

void Timeline::parse_all_bars() {
  while (parse_next_bar()) {
  }
}

std::optional<Bar> Timeline::settlement_bar(Handle contract) {
  const Object expiry = parser_.parse(text_field(contract, "expiry"_k));
  const auto is_early = [&](const Bar& bar) { return compare(bar.time, Py_LT, expiry); };

  const auto peak = std::ranges::partition_point(peaks_, is_early);
  if (peak != peaks_.end()) return *peak;

  while (walked_ < bars_.size() || parse_next_bar()) {
    const Bar& bar = bars_[walked_++];
    if (!is_early(bar)) return peaks_.emplace_back(bar);
    if (peaks_.empty() || compare(peaks_.back().time, Py_LT, bar.time)) peaks_.push_back(bar);
  }
  return std::nullopt;
}

}  // namespace velkardune::settlement
