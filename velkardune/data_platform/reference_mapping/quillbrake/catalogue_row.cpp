#include "velkardune/data_platform/reference_mapping/quillbrake/catalogue_row.h"

#include "common/common.h"

namespace velkardune::quillbrake {
namespace {

// A row with the source's own metadata, which is nested in it or else is the row itself.
class Row {
 public:
  explicit Row(Handle row) : row_(row), raw_(to_dict(truthy_or(get(row, "raw_metadata"_k), row))) {}

  const Object& raw() const { return raw_; }

  // The first truthy value of the row's key and then the metadata's keys, or else the last one.
  Object first_of(Key own_key, std::initializer_list<Key> raw_keys) const {
    Object value = get(row_, own_key);
    for (const Key key : raw_keys) {
      if (truth(value)) break;
      value = get(raw_, key);
    }
    return value;
  }

  Object first_of(Key own_key, std::initializer_list<Key> raw_keys, Handle fallback) const {
    return truthy_or(first_of(own_key, raw_keys), fallback);
  }

  // A flag counts wherever its key is present, even with None as its value.
  bool flag(Key key, bool fallback) const {
    return truth(get(row_, key, get(raw_, key, to_object(fallback))));
  }

  Object exchange() const {
    Object named = first_of("exchange"_k, {"exchange"_k});
    return truth(named) ? named : first_of("source"_k, {}, "unknown"_k);
  }

  Object instrument_type() const {
    Object named = first_of("instrument_type"_k, {"instrument_type"_k, "type"_k});
    if (truth(named)) return named;
    return equal(get(raw_, "contractType"_k), "PERPETUAL"_k) ? to_object("perpetual"_k) : none();
  }

  bool is_trading() const {
    const Object status = get(raw_, "status"_k);
    return status.is_none() || equal(status, "TRADING"_k);
  }

 private:
  Handle row_;
  Object raw_;
};

}  // namespace

Object entry_from_row(Handle cls, Handle row) {
  const Row found(row);
  const Object quote_asset =
      found.first_of("quote_asset"_k, {"quote_currency"_k, "quoteAsset"_k, "quoteCurrency"_k});
  return callee(cls)(
      {{"source"_k, found.first_of("source"_k, {"source"_k}, "unknown"_k)},
       {"exchange"_k, found.exchange()},
       {"source_symbol"_k,
        found.first_of("source_symbol"_k, {"instrument_name"_k, "symbol"_k, "id"_k})},
       {"instrument_type"_k, found.instrument_type()},
       {"asset_class"_k, found.first_of("asset_class"_k, {"asset_class"_k}, "crypto"_k)},
       {"region"_k, found.first_of("region"_k, {"region"_k}, "cefi"_k)},
       {"base_asset"_k,
        found.first_of("base_asset"_k, {"base_currency"_k, "baseAsset"_k, "baseCurrency"_k})},
       {"quote_asset"_k, quote_asset},
       {"is_active"_k, found.flag("is_active"_k, found.is_trading())},
       {"is_delisted"_k, found.flag("is_delisted"_k, false)},
       {"listed_at"_k, get(row, "listed_at"_k)},
       {"delisted_at"_k, get(row, "delisted_at"_k)},
       {"margin_asset"_k, found.first_of("margin_asset"_k, {"marginAsset"_k}, quote_asset)},
       {"settlement_asset"_k,
        found.first_of("settlement_asset"_k, {"settlement_asset"_k}, quote_asset)},
       {"raw_metadata"_k, found.raw()}});
}

}  // namespace velkardune::quillbrake
