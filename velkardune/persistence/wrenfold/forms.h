// The small normalising rules that several kinds of event share.
#pragma once

#include "common/common.h"

namespace velkardune::wrenfold {

// The text form, or None for None and the empty text.
inline Object optional_text(Handle value) {
  return unless_blank(value, text_form);
}

// Seconds that are never negative; NaN counts as zero.
inline double duration(Handle seconds) {
  const double number = double_form(seconds);
  return number > 0.0 ? number : 0.0;
}

inline bool is_strategy(Handle product_type) {
  return equal(product_type, "strategy"_k);
}

// The payload entry that names a product's own pool.
inline Entry pool_entry(Handle product_type, Handle pool_name) {
  return {is_strategy(product_type) ? "strategy_pool_name"_k : "signal_pool_name"_k,
          text_form(pool_name)};
}

}  // namespace velkardune::wrenfold
