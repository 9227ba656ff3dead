#include "common/utc_time.h"

#include <datetime.h>

#include "common/call.h"
#include "common/convert.h"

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

}  // namespace velkardune
