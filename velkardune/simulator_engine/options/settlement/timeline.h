// The bars of one call, and where contracts settle on them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/iterate.h"
#include "common/object.h"
#include "velkardune/simulator_engine/options/settlement/moment.h"

namespace velkardune::settlement {

struct Bar {
  std::size_t index;
  Object text;
  Moment time;
};

// Finds where contracts settle. The answers and the errors are those of a walk from the first bar
// for each contract, whether or not the bars are in order of time. Where the bars and the expiry
// are times of one integer order, it searches by halves the bars walked so far.
class Timeline {
 public:
  // Room for the times of the bars and of about `expiries` more texts.
  Timeline(Handle timestamps, std::size_t expiries)
      : timestamps_(borrow(timestamps)), parser_(known_length(timestamps) + expiries) {}

  // Without this, a bar is parsed only when a contract gets as far as it.
  void parse_all_bars();

  // The first bar that is not earlier than the expiry text, or null. It stands until the next call.
  const Bar* settlement_bar(Handle expiry_text);

 private:
  bool parse_next_bar();
  void note_peak(const Bar& bar);
  const Bar* walk(std::size_t first, const Moment& expiry);

  Object timestamps_;
  std::optional<Elements> unparsed_;
  TimeParser parser_;
  std::vector<Bar> bars_;
  // While every bar parsed so far is of one integer order, the bars later than all before them:
  // only these can be the first to reach an expiry, and they are in order of time. Their times
  // stand apart, for the search.
  bool ordered_ = true;
  std::vector<std::size_t> peaks_;
  std::vector<std::int64_t> peak_times_;
};

}  // namespace velkardune::settlement
