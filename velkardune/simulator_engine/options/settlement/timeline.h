// Timestamps and bars, for the length of one call. Times are whatever the host's `parse_timestamp`
// returns, and are only ever compared with `<` and `<=`.
#pragma once

#include <optional>
#include <vector>

#include "common/containers.h"
#include "common/iterate.h"
#include "common/object.h"

namespace velkardune::settlement {

// `parse_timestamp` is pure, so it is asked about each text once.
class TimeParser {
 public:
  Object parse(Handle text);

 private:
  Object times_ = dict_of();
};

struct Bar {
  std::size_t index;
  Object text;
  Object time;
};

// Finds where contracts settle. The answers and the errors are those of a walk from the first bar
// for each contract, whether or not the bars are in order of time; the cost is that of one walk.
class Timeline {
 public:
  explicit Timeline(Handle timestamps) : timestamps_(borrow(timestamps)) {}

  // Without this, a bar is parsed only when a contract gets as far as it.
  void parse_all_bars();

  // The first bar that is not earlier than the contract's expiry.
  std::optional<Bar> settlement_bar(Handle contract);

 private:
  bool parse_next_bar();

  Object timestamps_;
  std::optional<Elements> unparsed_;
  TimeParser parser_;
  std::vector<Bar> bars_;
  std::size_t walked_ = 0;
  // The walked bars that are later than all before them. Only these can be the first to reach an
  // expiry, and they are in order of time.
  std::vector<Bar> peaks_;
};

}  // namespace velkardune::settlement
