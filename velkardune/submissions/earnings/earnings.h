// What the files of the module offer to each other.
#pragma once

#include "common/common.h"

namespace velkardune::earnings {

inline constexpr Key kError = "CentralEarningsError"_k;

// answer.cpp: reading the central answer, of which no member can be counted on.
void require_object(Handle answer);
Object optional_text(Handle value);
Object optional_text_at(Handle mapping, Key name);
// The member if it is a mapping, else an empty one.
Object object_at(Handle mapping, Key name);
// The member if it is a sequence other than text or bytes, else an empty one.
Object array_at(Handle mapping, Key name);
Object cache_text(Handle answer);

// amount.cpp
Class amount_class();
// A decimal context that never rounds.
Object make_exact_context();
// The member as an `EarningsAmount` or None, and that as an amount object or None.
Object amount_at(Handle mapping, Key name);
Object amount_json(Handle amount);

Class record_class();
Class snapshot_class();
Class cache_class();
Class reader_class();

// command.cpp
Object read_earnings(Handle data_dir, Handle settings_path, Handle now);

// `now`, or the wall clock's reading when that is None.
inline Object now_or_clock(Handle now) {
  return now.is_none() ? callee(global("time"_k), "time"_k)() : borrow(now);
}

}  // namespace velkardune::earnings
