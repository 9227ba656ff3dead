#include "velkardune/simulator_engine/options/settlement/moment.h"

#include "common/common.h"

namespace velkardune::settlement {

bool earlier(const Moment& left, const Moment& right) {
  if (in_one_order(left, right)) return left.order->microseconds < right.order->microseconds;
  return compare(left.time, Py_LT, right.time);
}

bool not_later(const Moment& left, const Moment& right) {
  if (in_one_order(left, right)) return left.order->microseconds <= right.order->microseconds;
  return compare(left.time, Py_LE, right.time);
}

TimeParser::TimeParser(std::size_t texts)
    : times_(checked(_PyDict_NewPresized(static_cast<Py_ssize_t>(texts)))) {}

Moment TimeParser::parse(Handle text) {
  Object time = find_item(times_, text);
  if (!time) {
    time = callee(global("parse_timestamp"_k))({text});
    set_item(times_, text, time);
  }
  return {time, time_order(time)};
}

std::size_t size_hint(Handle container) {
  const bool sized = is_exactly(container, PyList_Type) || is_exactly(container, PyTuple_Type) ||
                     is_exactly(container, PyDict_Type);
  return sized ? static_cast<std::size_t>(PyObject_Size(container.ptr())) : 0;
}

}  // namespace velkardune::settlement
