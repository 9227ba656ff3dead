// Times as the host's `parse_timestamp` returns them, for the length of one call.
#pragma once

#include <optional>

#include "common/containers.h"
#include "common/object.h"
#include "common/utc_time.h"

namespace velkardune::settlement {

// A parsed time, with its integer where comparing integers is what `<` does.
struct Moment {
  Object time;
  std::optional<TimeOrder> order;
};

inline bool in_one_order(const Moment& left, const Moment& right) {
  return in_one_order(left.order, right.order);
}

// `left < right` and `left <= right`, as the interpreter compares them.
bool earlier(const Moment& left, const Moment& right);
bool not_later(const Moment& left, const Moment& right);

// `parse_timestamp` is pure, so it is asked about each text once.
class TimeParser {
 public:
  // Room for about `texts` texts, so that the memory of parsed times does not grow by steps.
  explicit TimeParser(std::size_t texts = 0);

  Moment parse(Handle text);

 private:
  Object times_;
};

// The number of elements of an exact list, tuple or dictionary, found without running code; or 0.
std::size_t size_hint(Handle container);

}  // namespace velkardune::settlement
