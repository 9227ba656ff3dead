// The option kernels of the simulator: cash settlement at expiry, and the roll that follows it.
#include "common/common.h"
#include "velkardune/simulator_engine/options/settlement/cash.h"
#include "velkardune/simulator_engine/options/settlement/contract.h"
#include "velkardune/simulator_engine/options/settlement/roll.h"

namespace velkardune::settlement {

// Builds the Python module around the settlement and roll kernels: first the names it imports,
// then the record classes that carry results, then the functions. The kernels look some of these
// names up while they run, so a change here may need a matching change there.
VELKARDUNE_MODULE(settlement, "European cash settlement and the roll of expired options.") {
  module.import_from("collections.abc"_k, {"Mapping"_k});
  module.import("numpy"_k);
  // TimeParser calls `parse_timestamp` through a global of this name.
  module.import_from("velkardune.simulator_engine.options.models"_k,
                     {"OptionInputTape"_k, "parse_timestamp"_k});

  module.add(Class("CashSettlementResult", "The cash of settled positions, and those left open.")
                 .record({"position_ids_before_settlement: tuple[str, ...]",
                          "cash_settlement_by_contract: Mapping[str, float]",
                          "positions_after_settlement: Mapping[str, float]"}));
  // `roll_into` builds this record by keyword, so its field names must match the keywords used
  // there.
  module.add(
      Class("RollEvent", "The contract that was rolled into at one bar.")
          .record({"bar_index: int", "contract_id: str", "selected_from_available_as_of: str"}));
  module.add(Class("RollResult", "The contracts that are active after each bar, and every roll.")
                 .record({"active_by_bar: tuple[tuple[str, ...], ...]",
                          "roll_events: tuple[RollEvent, ...]"}));

  // The default repeats that of `fallback` in C++, so both kinds of caller get None for an absent
  // field.
  module.def<field>("_mapping_get(obj, key, default=None)");
  module.def<settle_positions>(
      "settle_european_cash_options(*, positions, contracts, underlying_settlement_marks, "
      "bar_timestamps)",
      "Settle each position in cash at the first bar at or after its expiry.");
  module.def<pnl_by_bar>(
      "european_cash_settlement_pnl_by_bar(*, weights, option_input_tape: OptionInputTape)",
      "Return per-bar European cash settlement PnL for held option positions.");
  // With a target of 30 days, available tenors of 25 and 37 are 5 and 7 away, so 25 is chosen.
  module.def<roll_expired>(
      "roll_expired_contracts(*, active_contracts, candidate_contracts, bar_timestamps, "
      "target_tenor_days: int)",
      "Replace expired contracts, bar by bar, with the candidate nearest the target tenor.");
}

}  // namespace velkardune::settlement
