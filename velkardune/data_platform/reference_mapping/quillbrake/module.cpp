// The immutable identity records of options and instruments.
#include "common/common.h"
#include "common/record.h"
#include "velkardune/data_platform/reference_mapping/quillbrake/catalogue_row.h"
#include "velkardune/data_platform/reference_mapping/quillbrake/normalise.h"

namespace velkardune::quillbrake {
namespace {

constinit Field underlying{"underlying"_k};
constinit Field expiry{"expiry"_k};
constinit Field strike{"strike"_k};
constinit Field option_type{"option_type"_k};

Object option_key(Handle self) {
  return tuple_taking({underlying(self), expiry(self), strike(self), option_type(self)});
}

constinit Field option{"option"_k};
constinit Field asset_class{"asset_class"_k};
constinit Field instrument_type{"instrument_type"_k};
constinit Field exchange{"exchange"_k};
constinit Field asset_ticker{"asset_ticker"_k};

// An option is the same instrument on every exchange; anything else belongs to its exchange.
Object resolved_key(Handle self) {
  const Object held_option = option(self);
  const Object held_class = asset_class(self);
  const Object held_type = instrument_type(self);
  if (!held_option.is_none()) {
    return tuple_of({held_class, held_type, attr(held_option, "identity_key"_k)});
  }
  return tuple_of({held_class, held_type, exchange(self), asset_ticker(self)});
}

Class option_identity() {
  return Class("OptionIdentity", "The identity of one option contract.")
      .record({"underlying: str", "expiry: datetime", "strike: Decimal", "option_type: str",
               "exercise_style: str", "settlement_asset: str"})
      .method<normalise_option>("__post_init__(self) -> None")
      .property<option_key>("identity_key(self) -> tuple[str, datetime, Decimal, str]");
}

Class source_catalogue_entry() {
  return Class("SourceCatalogueEntry", "One row of an instrument catalogue, as its source has it.")
      .record({"source: str", "exchange: str", "source_symbol: str", "instrument_type: str",
               "asset_class: str", "region: str", "base_asset: str", "quote_asset: str",
               "is_active: bool", "is_delisted: bool = False", "listed_at: datetime | None = None",
               "delisted_at: datetime | None = None", "margin_asset: str | None = None",
               "settlement_asset: str | None = None",
               "raw_metadata: Mapping[str, Any] = field(dict)"})
      .method<normalise_catalogue_entry>("__post_init__(self) -> None")
      .class_method<entry_from_row>(
          "from_mapping(cls, row: Mapping[str, Any]) -> 'SourceCatalogueEntry'",
          "Parse a row whose metadata is flat or nested, with snake_case or camelCase keys.");
}

Class resolved_instrument_identity() {
  return Class("ResolvedInstrumentIdentity", "An instrument identity resolved from catalogue rows.")
      .record({"asset_ticker: str", "asset_name: str", "instrument_type: str", "asset_class: str",
               "region: str", "exchange: str", "quote_asset: str", "settlement_asset: str",
               "margin_asset: str", "active_from: datetime | None", "active_to: datetime | None",
               "is_active: bool", "is_delisted: bool = False",
               "option: OptionIdentity | None = None",
               "raw_metadata: Mapping[str, Any] = field(dict)"})
      .method<normalise_resolved_identity>("__post_init__(self) -> None")
      .property<resolved_key>("identity_key(self) -> tuple[Any, ...]");
}

}  // namespace

VELKARDUNE_MODULE(quillbrake, "Reference identity value objects.") {
  module.import_from("dataclasses"_k, {"dataclass"_k, "field"_k});
  module.import_from("datetime"_k, {"datetime"_k, "timezone"_k});
  module.import_from("decimal"_k, {"Decimal"_k});
  module.import_from("typing"_k, {"Any"_k, "Mapping"_k});

  module.add(Class("IdentityResolutionError",
                   "Raised when a source catalogue row cannot resolve to one identity.")
                 .base(PyExc_ValueError));

  module.def<clean>("_clean(value: Any, field_name: str) -> str");
  module.def<normalise_option_type>("_normalize_option_type(value: Any) -> str");
  module.def<normalise_exercise_style>("_normalize_exercise_style(value: Any) -> str");

  module.add(option_identity());
  module.add(source_catalogue_entry());
  module.add(resolved_instrument_identity());
}

}  // namespace velkardune::quillbrake
