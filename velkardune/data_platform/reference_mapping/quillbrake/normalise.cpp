#include "velkardune/data_platform/reference_mapping/quillbrake/normalise.h"

#include "common/common.h"
#include "common/utc_time.h"

namespace velkardune::quillbrake {
namespace {

struct TextField {
  Key name;
  Object (*set_case)(Handle text);
  bool may_be_none = false;
};

constexpr auto kKeepCase = borrow;

constexpr TextField kCatalogueTexts[] = {
    {"source"_k, lower},
    {"exchange"_k, lower},
    {"source_symbol"_k, kKeepCase},
    {"instrument_type"_k, lower},
    {"asset_class"_k, lower},
    {"region"_k, lower},
    {"base_asset"_k, upper},
    {"quote_asset"_k, upper},
    {.name = "margin_asset"_k, .set_case = upper, .may_be_none = true},
    {.name = "settlement_asset"_k, .set_case = upper, .may_be_none = true},
};

constexpr TextField kResolvedTexts[] = {
    {"asset_name"_k, kKeepCase},   {"instrument_type"_k, lower}, {"asset_class"_k, lower},
    {"region"_k, lower},           {"exchange"_k, lower},        {"quote_asset"_k, upper},
    {"settlement_asset"_k, upper}, {"margin_asset"_k, upper},
};

Object trimmed_text(Handle value) {
  return strip(text_or(value, ""_k));
}

void rewrite(Handle self, Key name, const auto& convert) {
  set_field(self, name, convert(attr(self, name)));
}

void rewrite_text(Handle self, const TextField& field) {
  const Object value = attr(self, field.name);
  if (field.may_be_none && value.is_none()) return;
  set_field(self, field.name, field.set_case(clean(value, field.name)));
}

Object positive_strike(Handle value) {
  Object strike = callee(global("Decimal"_k))({value});
  // Asked this way round, a NaN is refused also where the decimal context does not trap it.
  if (!compare(strike, Py_GT, 0)) raise(PyExc_ValueError, "strike must be positive");
  return strike;
}

// A naive time is taken to be in UTC; any other keeps its own zone.
Object with_zone(Handle moment) {
  if (!attr(moment, "tzinfo"_k).is_none()) return borrow(moment);
  return callee(moment, "replace"_k)({{"tzinfo"_k, utc_zone()}});
}

}  // namespace

Object clean(Handle value, Handle field_name) {
  Object text = trimmed_text(value);
  if (!truth(text)) raise(PyExc_ValueError, concat({text_form(field_name), " is required"}));
  return text;
}

Key normalise_option_type(Handle value) {
  const Object word = lower(clean(value, "option_type"_k));
  if (equal(word, "c"_k) || equal(word, "call"_k)) return "call"_k;
  if (equal(word, "p"_k) || equal(word, "put"_k)) return "put"_k;
  raise(PyExc_ValueError, concat({"option_type must be call/put, got ", repr_form(value)}));
}

Object normalise_exercise_style(Handle value) {
  Object word = lower(clean(value, "exercise_style"_k));
  if (equal(word, "european"_k) || equal(word, "american"_k)) return word;
  raise(PyExc_ValueError,
        concat({"exercise_style must be european/american, got ", repr_form(value)}));
}

void normalise_option(Handle self) {
  const Object strike = positive_strike(attr(self, "strike"_k));
  const Object expiry = with_zone(attr(self, "expiry"_k));
  rewrite_text(self, {"underlying"_k, upper});
  set_field(self, "expiry"_k, expiry);
  set_field(self, "strike"_k, strike);
  rewrite(self, "option_type"_k, normalise_option_type);
  rewrite(self, "exercise_style"_k, normalise_exercise_style);
  rewrite_text(self, {"settlement_asset"_k, upper});
}

void normalise_catalogue_entry(Handle self) {
  for (const TextField& field : kCatalogueTexts) rewrite_text(self, field);
  rewrite(self, "raw_metadata"_k, to_dict);
}

void normalise_resolved_identity(Handle self) {
  rewrite(self, "asset_ticker"_k, trimmed_text);
  for (const TextField& field : kResolvedTexts) rewrite_text(self, field);
  rewrite(self, "raw_metadata"_k, to_dict);
}

}  // namespace velkardune::quillbrake
