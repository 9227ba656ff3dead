#include "velkardune/simulator_engine/pnl_engines/marlpike/regression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace velkardune::marlpike {
namespace {

// How many times the size of the returns one factor's term may be, both in the weighted norm.
constexpr double kMaxAmplification = 1e6;

// Enough rows to spread the cost of loading and storing each sum, few enough to keep their
// weighted loadings for one factor in registers.
constexpr std::size_t kRowsPerPass = 4;

// The same as `std::isfinite`: the difference is 0.0 for a finite value and NaN for any other.
// Both tests are quiet on NaN, but only an equality has a form that compares two values in one
// instruction, so only a loop of these can run on two values at once.
bool is_finite(double value) {
  return value - value == 0.0;
}

// Adds the terms of the rows to one row of the normal matrix. Its sums are independent of each
// other, so the compiler runs the loop on two at once; that they never overlap the loadings it
// cannot see for itself, and would check on every call.
template <std::size_t Count>
void add_to_row(double* __restrict normal, std::size_t factors,
                const std::array<double, Count>& weighted,
                const std::array<const double*, Count>& loadings) {
  for (std::size_t k = 0; k < factors; ++k) {
    double sum = normal[k];
    for (std::size_t i = 0; i < Count; ++i) sum += weighted[i] * loadings[i][k];
    normal[k] = sum;
  }
}

// Adds several rows in one pass over the sums, so that each sum is loaded and stored once for all
// of them. It still takes their terms one after another.
template <std::size_t Count>
void add_rows(NormalEquations& sums, const Tick& tick, std::span<const std::size_t, Count> rows) {
  const std::size_t factors = tick.factor_count;
  std::array<const double*, Count> loadings;
  std::array<double, Count> weights;
  std::array<double, Count> returns;
  for (std::size_t i = 0; i < Count; ++i) {
    loadings[i] = tick.loadings_of(rows[i]).data();
    weights[i] = tick.weights[rows[i]];
    returns[i] = tick.returns[rows[i]];
    sums.total_squares += (weights[i] * returns[i]) * returns[i];
  }
  // Both triangles are summed: they round differently, so one is not the mirror of the other.
  for (std::size_t j = 0; j < factors; ++j) {
    std::array<double, Count> weighted;
    double rhs = sums.rhs[j];
    for (std::size_t i = 0; i < Count; ++i) {
      weighted[i] = weights[i] * loadings[i][j];
      rhs += weighted[i] * returns[i];
    }
    sums.rhs[j] = rhs;
    add_to_row<Count>(&sums.normal[j * factors], factors, weighted, loadings);
  }
}

// Takes from each active row's result the part of its return that the factors explain. `Factors`
// is their count where that is known while compiling: a tick of one factor is common, and then
// needs no loop over them.
template <std::size_t Factors>
void subtract_explained(const Tick& tick, Rows active,
                        std::span<const double, Factors> factor_returns, std::span<double> result) {
  for (const std::size_t row : active) {
    const double* const loadings = tick.loadings_of(row).data();
    double explained = 0.0;
    for (std::size_t k = 0; k < factor_returns.size(); ++k) {
      explained += loadings[k] * factor_returns[k];
    }
    result[row] -= explained;
  }
}

bool is_usable_weight(double weight) {
  return is_finite(weight) && weight > 0.0;
}

// Every weight is looked at, with no branch on each. The loop keeps a double, not a flag, so that
// it runs on two weights at once.
bool all_usable_weights(std::span<const double> weights) {
  double unusable = 0.0;
  for (const double weight : weights) unusable = is_usable_weight(weight) ? unusable : 1.0;
  return unusable == 0.0;
}

bool all_in_universe(std::span<const std::uint8_t> universe) {
  return std::memchr(universe.data(), 0, universe.size()) == nullptr;
}

// When every row's loadings and weight are usable and every row is in the universe. Each row's
// number is written to the next free place, which the row keeps only if its return is finite:
// that costs less than a branch on it.
Selection select_by_returns(std::span<const double> returns) {
  Buffer<std::size_t> active_rows(returns.size());
  std::size_t active = 0;
  for (std::size_t row = 0; row < returns.size(); ++row) {
    active_rows[active] = row;
    active += is_finite(returns[row]) ? 1 : 0;
  }
  return {active, returns.size(), std::move(active_rows), active};
}

}  // namespace

Selection select_rows(const Tick& tick) {
  // Loadings, weights and the universe are seldom other than finite, positive and whole. A look at
  // each as a whole (the loadings had theirs while they were copied), much quicker than one at each
  // row, then leaves only the returns to look at.
  const bool finite_loadings = tick.finite_loadings;
  if (finite_loadings && all_usable_weights(tick.weights) && all_in_universe(tick.universe)) {
    return select_by_returns(tick.returns);
  }

  const std::size_t rows = tick.returns.size();
  const std::span<const double> returns = tick.returns;
  const std::span<const double> weights = tick.weights;
  const std::span<const std::uint8_t> universe = tick.universe;
  Buffer<std::size_t> active_rows(rows);
  std::size_t finite_rows = 0;
  std::size_t finite_weights = 0;
  std::size_t active = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t finite_row =
        is_finite(returns[row]) && (finite_loadings || all_finite(tick.loadings_of(row)));
    const std::size_t finite_weight = is_usable_weight(weights[row]);
    const std::size_t in_universe = universe[row] != 0;
    finite_rows += finite_row;
    finite_weights += finite_weight;
    active_rows[active] = row;
    active += finite_row & finite_weight & in_universe;
  }
  return {finite_rows, finite_weights, std::move(active_rows), active};
}

std::optional<double> single_factor_return(const Tick& tick, Rows active) {
  double numerator = 0.0;
  double denominator = 0.0;
  for (const std::size_t row : active) {
    const double weighted = tick.weights[row] * tick.loadings[row];
    numerator += weighted * tick.returns[row];
    denominator += weighted * tick.loadings[row];
  }
  if (!std::isfinite(numerator) || !std::isfinite(denominator) || denominator <= 0.0) {
    return std::nullopt;
  }
  return numerator / denominator;
}

bool NormalEquations::is_finite() const {
  return all_finite(normal) && all_finite(rhs);
}

bool NormalEquations::is_plausible(std::span<const double> factor_returns) const {
  const double limit = kMaxAmplification * std::sqrt(total_squares);
  for (std::size_t k = 0; k < rhs.size(); ++k) {
    const double term = std::abs(factor_returns[k]) * std::sqrt(normal[k * rhs.size() + k]);
    if (!(term <= limit)) return false;  // NaN fails too.
  }
  return true;
}

// Compiled twice, with all that it calls: once for any processor, and once for those with wider
// instructions, which run the sums four at a time where the others run two. The loader picks the
// copy. Both round each product and each sum on its own, in the same order: neither fuses them.
[[gnu::target_clones("avx2", "default"), gnu::flatten]] NormalEquations accumulate(const Tick& tick,
                                                                                   Rows active) {
  const std::size_t count = tick.factor_count;
  NormalEquations sums{std::vector<double>(count * count), std::vector<double>(count)};
  for (; active.size() >= kRowsPerPass; active = active.subspan(kRowsPerPass)) {
    add_rows(sums, tick, active.first<kRowsPerPass>());
  }
  for (; !active.empty(); active = active.subspan(1)) add_rows(sums, tick, active.first<1>());
  return sums;
}

void residuals(const Tick& tick, Rows active, std::span<const double> factor_returns,
               std::span<double> result) {
  std::ranges::copy(tick.returns.span(), result.data());  // To a pointer, so as one block.
  if (factor_returns.size() == 1) {
    subtract_explained(tick, active, factor_returns.first<1>(), result);
  } else {
    subtract_explained(tick, active, factor_returns, result);
  }
  for (double& value : result) value = is_finite(value) ? value : 0.0;
}

}  // namespace velkardune::marlpike
