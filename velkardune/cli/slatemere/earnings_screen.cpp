// The earnings display payload as text. An amount is "owed", never earned or paid, and a cached
// answer always shows as one, with its age and the error of the failed read.
#include <cmath>

#include "velkardune/cli/slatemere/screens.h"

namespace velkardune::slatemere {
namespace {

struct AgeBand {
  double below_seconds;
  double unit_seconds;
  const char* unit_text;
};

constexpr AgeBand kAgeBands[] = {
    {90, 1, "s old"},
    {5'400, 60, "m old"},
    {172'800, 3'600, "h old"},
    {HUGE_VAL, 86'400, "d old"},
};

// Not yet converted: the screens convert it where it stands.
Object currency_of(Handle amount) {
  return truthy_or(get(amount, "currency"_k), "USDC"_k);
}

// "16m old, stale".
Text cache_age(Handle payload) {
  return concat(
      {age_text(get(payload, "ageSeconds"_k)), is_set(payload, "stale"_k) ? ", stale" : ""});
}

void add_records(Handle lines, Handle payload) {
  const Object records = list_at(payload, "records"_k);
  append(lines, concat({"Entries: ", length(records)}));
  if (!is_set(payload, "showRecords"_k) || !truth(records)) return;
  if (!is_set(payload, "perSignalAvailable"_k)) {
    append(lines, "Note: this server does not report which submission produced each entry."_k);
  }
  for (const Object& record : elements_of(records)) {
    append(lines, render_earnings_record(as_mapping(record)));
  }
}

// The signal's id when it is set, else the strategy's.
Object signal_of(Handle record) {
  Object signal = get(record, "signalId"_k);
  return truth(signal) ? signal : get(record, "strategyId"_k);
}

// The whole units in a finite age: the floor of the exact quotient, as `age // unit` finds it.
// `age / unit` can round up past it when the age is vast. Only the band of seconds holds negative
// ages, which go toward zero.
double whole_units(double age, double unit) {
  if (unit == 1) return std::trunc(age);
  const double quotient = (age - std::fmod(age, unit)) / unit;  // Near a whole number.
  const double below = std::floor(quotient);
  return quotient - below > 0.5 ? below + 1 : below;
}

}  // namespace

Object render_earnings(Handle payload) {
  const Object owed = owed_text(payload);
  if (owed.is_none()) {
    return list_of({"Earnings: unavailable"_k,
                    concat({"Reason: ", text_at(payload, "error"_k, "unknown"_k)})});
  }
  Object lines = list_of({concat({"Owed: ", text_form(owed)})});
  add_line_if_set(lines, "Wallet: ", get(payload, "walletAddress"_k));
  const bool cached = is_set(payload, "fromCache"_k);
  append(lines, cached ? concat({"Source: cached central ledger, ", cache_age(payload)})
                       : "Source: central ledger"_k);
  const Object freshness = get(payload, "freshnessState"_k);
  if (truth(freshness)) {
    const char* label =
        is_set(payload, "fromCache"_k) ? "Ledger freshness when cached: " : "Ledger freshness: ";
    append(lines, concat({label, display_text(freshness)}));
  }
  add_line_if_set(lines, "Warning: central ledger unreachable: ", get(payload, "error"_k));
  add_records(lines, payload);
  append(lines, "Settlement: pending -- a recorded amount is owed, not yet paid."_k);
  return lines;
}

// The amount and the time are read before any of them is made text; the rest as each part comes.
Text render_earnings_record(Handle record) {
  const Object amount = mapping_at(record, "amount"_k);
  const Object display = get(amount, "display"_k);
  const Object currency = currency_of(amount);
  const Object occurred = get(record, "occurredAtUtc"_k);
  return concat({"  ", display_text(display, "0"_k), " ", text_form(currency),
                 part_if_set(" on ", occurred),
                 part_if_set(" for ", get(record, "attributionType"_k)),
                 part_if_set(" (", signal_of(record), ")")});
}

Object owed_text(Handle payload) {
  const Object owed = mapping_at(payload, "owed"_k);
  if (!truth(owed)) return none();
  const Object display = get(owed, "display"_k);
  const Object currency = currency_of(owed);
  return display.is_none() ? none() : concat({text_form(display), " ", text_form(currency)});
}

Object earnings_summary_line(Handle payload) {
  if (!truth(payload)) return none();
  const Object owed = owed_text(payload);
  if (owed.is_none()) {
    return truthy_or(part_if_set("Earnings: unavailable (", get(payload, "error"_k), ")"), Py_None);
  }
  return concat(
      {"Earnings: ", text_form(owed), " owed",
       is_set(payload, "fromCache"_k) ? concat({" [cached, ", cache_age(payload), "]"}) : ""_k,
       part_if_set(" -- central ledger unreachable: ", get(payload, "error"_k))});
}

std::string age_text(Handle age_seconds) {
  const auto age = as_number(age_seconds);
  if (!age || !std::isfinite(*age)) return "unknown age";
  const AgeBand& band = *std::ranges::find_if(
      kAgeBands, [&](const AgeBand& each) { return *age < each.below_seconds; });
  return whole_number(whole_units(*age, band.unit_seconds)) + band.unit_text;
}

}  // namespace velkardune::slatemere
