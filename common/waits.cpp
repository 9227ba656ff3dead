#include "common/waits.h"

#include <cmath>

#include "common/convert.h"
#include "common/error.h"
#include "common/imports.h"
#include "common/text.h"

namespace velkardune {
namespace {

constinit Library longest_wait{"threading"_k, "TIMEOUT_MAX"_k};

}  // namespace

void require_positive(Handle value, Key name) {
  const bool is_nan = is_float(value) && std::isnan(double_form(value));
  if (is_nan || compare(value, Py_LE, 0)) {
    raise(PyExc_ValueError, concat({name, " must be positive"}));
  }
}

void require_wait_seconds(Handle seconds, Key name) {
  require_positive(seconds, name);
  const Handle longest = longest_wait;
  if (compare(seconds, Py_GT, longest)) {
    raise(PyExc_ValueError, concat({name, " must be at most threading.TIMEOUT_MAX (",
                                    text_form(longest), " seconds)"}));
  }
}

Object within_longest_wait(Handle timeout) {
  const Handle longest = longest_wait;
  const bool is_number = is_integer(timeout) || is_float(timeout);
  return borrow(is_number && compare(timeout, Py_GT, longest) ? longest : timeout);
}

}  // namespace velkardune
