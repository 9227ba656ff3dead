// What a European option is worth at expiry.
#pragma once

namespace velkardune::settlement {

enum class OptionType { kCall, kPut };

// NaN stays NaN, and -0.0 stays -0.0.
constexpr double payoff(OptionType type, double spot, double strike) {
  const double difference = type == OptionType::kCall ? spot - strike : strike - spot;
  return difference < 0.0 ? 0.0 : difference;
}

}  // namespace velkardune::settlement
