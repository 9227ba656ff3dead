#include "common/utc_time.h"

#include <datetime.h>

#include "common/call.h"
#include "common/convert.h"
#include "common/internals.h"  // the offset of a fixed zone

namespace velkardune {
namespace {

const PyDateTime_CAPI& datetime_api() {
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) raise_pending();
  return *PyDateTimeAPI;
}

Handle datetime_class() {
  return reinterpret_cast<PyObject*>(datetime_api().DateTimeType);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(int year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int era = year / 400;  // Years 1 to 9999 are never negative.
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return std::int64_t{era} * 146097 + day_of_era - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0 && days_from_civil(2000, 3, 1) == 11017);

constexpr std::int64_t kMicroseconds = 1'000'000;

std::int64_t delta_microseconds(PyObject* delta) {
  const std::int64_t seconds =
      std::int64_t{PyDateTime_DELTA_GET_DAYS(delta)} * 86400 + PyDateTime_DELTA_GET_SECONDS(delta);
  return seconds * kMicroseconds + PyDateTime_DELTA_GET_MICROSECONDS(delta);
}

std::int64_t field_microseconds(PyObject* time) {
  const std::int64_t days = days_from_civil(PyDateTime_GET_YEAR(time), PyDateTime_GET_MONTH(time),
                                            PyDateTime_GET_DAY(time));
  const std::int64_t seconds = days * 86400 + PyDateTime_DATE_GET_HOUR(time) * 3600 +
                               PyDateTime_DATE_GET_MINUTE(time) * 60 +
                               PyDateTime_DATE_GET_SECOND(time);
  return seconds * kMicroseconds + PyDateTime_DATE_GET_MICROSECOND(time);
}

void append_digits(std::string& text, int number, std::size_t width, char separator) {
  text.append(width, '0');
  for (auto digit = text.rbegin(); number > 0; number /= 10) {
    *digit++ = static_cast<char>('0' + number % 10);
  }
  text += separator;
}

Object plain_utc_text(PyObject* moment, Fraction fraction) {
  const int microsecond = PyDateTime_DATE_GET_MICROSECOND(moment);
  const bool with_fraction = fraction == Fraction::kAlways || microsecond != 0;
  std::string text;
  append_digits(text, PyDateTime_GET_YEAR(moment), 4, '-');
  append_digits(text, PyDateTime_GET_MONTH(moment), 2, '-');
  append_digits(text, PyDateTime_GET_DAY(moment), 2, 'T');
  append_digits(text, PyDateTime_DATE_GET_HOUR(moment), 2, ':');
  append_digits(text, PyDateTime_DATE_GET_MINUTE(moment), 2, ':');
  append_digits(text, PyDateTime_DATE_GET_SECOND(moment), 2, with_fraction ? '.' : 'Z');
  if (with_fraction) append_digits(text, microsecond, 6, 'Z');
  return to_object(text);
}

}  // namespace

Handle utc_zone() {
  return datetime_api().TimeZone_UTC;
}

Object utc_datetime(Handle seconds) {
  return callee(datetime_class(), "fromtimestamp"_k)({float_form(seconds), utc_zone()});
}

Object utc_text(Handle moment, Fraction fraction) {
  if (type_of(moment).is(datetime_class())) return plain_utc_text(moment.ptr(), fraction);
  const Key precision = fraction == Fraction::kAlways ? "microseconds"_k : "auto"_k;
  const Object text = callee(moment, "isoformat"_k)({{"timespec"_k, precision}});
  return callee(text, "replace"_k)({"+00:00"_k, "Z"_k});
}

Object event_time_text(Handle seconds) {
  const Object moment =
      seconds.is_none() ? callee(datetime_class(), "now"_k)({utc_zone()}) : utc_datetime(seconds);
  return utc_text(moment, Fraction::kUnlessZero);
}

std::optional<TimeOrder> time_order(Handle time) {
  const PyDateTime_CAPI& api = datetime_api();
  PyObject* const moment = time.ptr();
  if (Py_TYPE(moment) != api.DateTimeType) return std::nullopt;
  PyObject* const zone = PyDateTime_DATE_GET_TZINFO(moment);
  if (zone == Py_None) return TimeOrder{field_microseconds(moment), false};
  if (Py_TYPE(zone) != Py_TYPE(api.TimeZone_UTC)) return std::nullopt;
  const std::int64_t offset = delta_microseconds(fixed_zone_offset(zone));
  return TimeOrder{field_microseconds(moment) - offset, true};
}

}  // namespace velkardune
