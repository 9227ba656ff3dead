#include "velkardune/simulator_engine/options/settlement/timeline.h"

#include "common/common.h"

namespace velkardune::settlement {

bool Timeline::parse_next_bar() {
  if (!unparsed_) unparsed_ = elements_of(timestamps_);
  if (!unparsed_->advance()) return false;
  const Object text = text_form(unparsed_->current());
  note_peak(bars_.emplace_back(Bar{bars_.size(), text, parser_.parse(text)}));
  return true;
}

void Timeline::note_peak(const Bar& bar) {
  ordered_ = ordered_ && in_one_order(bars_.front().time, bar.time);
  if (!ordered_) return;
  const auto microseconds = [&](std::size_t index) {
    return bars_[index].time.order->microseconds;
  };
  if (peaks_.empty() || microseconds(peaks_.back()) < microseconds(bar.index)) {
    peaks_.push_back(bar.index);
  }
}

void Timeline::parse_all_bars() {
  while (parse_next_bar()) {
  }
}

const Bar* Timeline::walk(std::size_t first, const Moment& expiry) {
  for (std::size_t index = first; index < bars_.size() || parse_next_bar(); ++index) {
    if (!earlier(bars_[index].time, expiry)) return &bars_[index];
  }
  return nullptr;
}

const Bar* Timeline::settlement_bar(Handle expiry_text) {
  const Moment expiry = parser_.parse(expiry_text);
  if (!ordered_ || (!bars_.empty() && !in_one_order(bars_.front().time, expiry))) {
    return walk(0, expiry);
  }
  const auto peak = std::ranges::partition_point(peaks_, [&](std::size_t index) {
    return bars_[index].time.order->microseconds < expiry.order->microseconds;
  });
  if (peak != peaks_.end()) return &bars_[*peak];
  return walk(bars_.size(), expiry);  // Every bar so far is earlier.
}

}  // namespace velkardune::settlement
