/*
 * Finds the first bar at or after an expiry, parsing further bars only when those already parsed
 * do not answer. Bars later than all before them are noted as peaks, which a search can bisect
 * while the times share one integer order; otherwise it walks from the first bar.
 */
#include "velkardune/simulator_engine/options/settlement/timeline.h"

#include <algorithm>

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
  // Once a bar breaks the common order, this stays false and no more peaks are noted.
  ordered_ = ordered_ && in_one_order(bars_.front().time, bar.time);
  if (!ordered_) return;
  const std::int64_t time = bar.time.order->microseconds;
  // Bar times 10, 30, 20, 40 leave the peaks 10, 30, 40. For an expiry of 25 the first bar to
  // reach it is a peak, 30.
  if (peaks_.empty() || peak_times_.back() < time) {
    peaks_.push_back(bar.index);
    peak_times_.push_back(time);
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
  const auto peak = std::ranges::lower_bound(peak_times_, expiry.order->microseconds);
  if (peak != peak_times_.end()) {
    return &bars_[peaks_[static_cast<std::size_t>(peak - peak_times_.begin())]];
  }
  return walk(bars_.size(), expiry);  // Every bar so far is earlier.
}

}  // namespace velkardune::settlement
