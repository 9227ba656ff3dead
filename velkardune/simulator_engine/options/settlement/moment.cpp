/*
 * Turns timestamp texts into comparable moments and remembers them, so that a repeated text costs
 * a table lookup instead of a Python call. A new text is parsed into the free slot where its probe
 * ended. Comparisons use the stored integers when both sides share one order, and otherwise ask
 * Python.
 */
#include "velkardune/simulator_engine/options/settlement/moment.h"

#include <algorithm>
#include <bit>
#include <utility>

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

namespace {

bool same_text(Handle stored, Handle text) {
  if (stored.is(text)) return true;
  if (is_exactly(stored, PyUnicode_Type) && is_exactly(text, PyUnicode_Type)) {
    return _PyUnicode_EQ(stored.ptr(), text.ptr()) != 0;
  }
  return compare(stored, Py_EQ, text);
}

// `hash(text)`, which an exact text keeps once it is known.
Py_hash_t hash_of(Handle text) {
  if (PyUnicode_CheckExact(text.ptr())) {
    const Py_hash_t known = reinterpret_cast<PyASCIIObject*>(text.ptr())->hash;
    if (known != -1) return known;
  }
  const Py_hash_t hash = PyObject_Hash(text.ptr());
  if (hash == -1) raise_pending();  // No hash is -1: it stands for an error.
  return hash;
}

constinit GlobalName parse_timestamp{"parse_timestamp"_k};

// Leaves more than one and a half slots for each expected text: 100 texts ask for 151, rounded up
// to 256, and no texts give 16.
std::size_t slots_for(std::size_t texts) {
  return std::bit_ceil(std::max<std::size_t>(16, texts + texts / 2 + 1));
}

}  // namespace

TimeParser::TimeParser(std::size_t texts) : slots_(slots_for(texts)) {}

TimeParser::Slot& TimeParser::slot_of(Handle text, Py_hash_t hash) {
  const std::size_t mask = slots_.size() - 1;
  // The mask wraps the probe from the last slot to the first. It ends because `parse` keeps some
  // slots free.
  for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
    Slot& slot = slots_[index];
    if (!slot.text || (slot.hash == hash && same_text(slot.text, text))) return slot;
  }
}

void TimeParser::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
  for (Slot& slot : old) {
    if (slot.text) slot_of(slot.text, slot.hash) = std::move(slot);  // Texts are distinct.
  }
}

Moment TimeParser::parse(Handle text) {
  const Py_hash_t hash = hash_of(text);
  Slot* slot = &slot_of(text, hash);
  if (slot->text) return slot->time;
  // With 16 slots the eleventh text grows the table, as 33 exceeds 32. Growing replaces the slots,
  // so the old pointer must be looked up again.
  if (3 * (used_ + 1) > 2 * slots_.size()) {
    grow();
    slot = &slot_of(text, hash);
  }
  // Nothing else changes the table: no code that the parser runs can reach it.
  Object time = callee(parse_timestamp.read())({text});
  // Counted after the parser has returned: if it raises, the slot stays free.
  ++used_;
  *slot = {borrow(text), hash, {time, time_order(time)}};
  return slot->time;
}

}  // namespace velkardune::settlement
