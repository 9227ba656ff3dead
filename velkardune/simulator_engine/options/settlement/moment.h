// Times as the host's `parse_timestamp` returns them, for the length of one call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

// `parse_timestamp` is pure, so it is asked about each text once. Texts are told apart as the keys
// of a dictionary are: by hash, identity and then `==`.
class TimeParser {
 public:
  // Room for about `texts` texts, so that the table of parsed times does not grow by steps.
  explicit TimeParser(std::size_t texts = 0);

  Moment parse(Handle text);

 private:
  struct Slot {
    Object text;  // Null while the slot is free.
    Py_hash_t hash = 0;
    Moment time;
  };

  // The slot of the text, or the free slot where it would go.
  Slot& slot_of(Handle text, Py_hash_t hash);
  void grow();

  std::vector<Slot> slots_;  // A power of two of them, at most two thirds in use.
  std::size_t used_ = 0;
};

}  // namespace velkardune::settlement
