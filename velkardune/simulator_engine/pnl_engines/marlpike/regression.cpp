#include "velkardune/simulator_engine/pnl_engines/marlpike/regression.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/clones.h"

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

// The most factors whose sums `add_to_band` keeps in registers.
constexpr std::size_t kMaxBandFactors = 16;
constexpr std::size_t kBandLanes = 4;

// Four doubles as one value whose arithmetic acts on each lane alone, rounding each product and
// sum as the scalar ones are, never fused (the build forbids contraction): one instruction with
// AVX2, two without. Only ever a local: a function compiled twice shares any other function it
// calls, whose copy would pass such a value in different registers from one of its callers.
using Block = double __attribute__((vector_size(kBandLanes * sizeof(double))));

// Adds the terms of `active` to `Height` rows of the normal matrix from `first`, and to theirs of
// B'Wr, with r'Wr too if `with_squares`. Each row of the matrix is held in registers as `Blocks`
// vectors of four, so every column of them is taken in one pass over the rows. Columns past the
// last are summed from the loadings that follow a row's, and dropped: the rows given must have
// `Blocks * kBandLanes` loadings from their first in the buffer.
template <std::size_t Height, std::size_t Blocks>
void add_to_band(NormalEquations& sums, const Tick& tick, Rows active, std::size_t first,
                 bool with_squares) {
  std::array<std::array<Block, Blocks>, Height> band{};
  std::array<double, Height> rhs{};
  double total_squares = 0.0;
  for (const std::size_t row : active) {
    const double* const loadings = tick.loadings_of(row).data();
    const double weight = tick.weights[row];
    const double value = tick.returns[row];
    std::array<Block, Blocks> terms;
    for (std::size_t b = 0; b < Blocks; ++b) {
      // Lane by lane, which compiles to one load: copied as bytes, the blocks would be merged into
      // one copy through memory.
      const double* const from = &loadings[b * kBandLanes];
      terms[b] = Block{from[0], from[1], from[2], from[3]};
    }
    for (std::size_t j = 0; j < Height; ++j) {
      const double weighted = weight * loadings[first + j];
      rhs[j] += weighted * value;
      for (std::size_t b = 0; b < Blocks; ++b) band[j][b] += weighted * terms[b];
    }
    if (with_squares) total_squares += (weight * value) * value;
  }
  const std::size_t factors = tick.factor_count;
  for (std::size_t j = 0; j < Height; ++j) {
    std::array<double, Blocks * kBandLanes> row;
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = band[j][k / kBandLanes][k % kBandLanes];
    std::copy_n(row.begin(), factors, &sums.normal[(first + j) * factors]);
    sums.rhs[first + j] = rhs[j];
  }
  if (with_squares) sums.total_squares = total_squares;
}

// The sums of `active` by bands of two rows of the normal matrix, each in one pass over the rows.
template <std::size_t Blocks>
void add_by_bands(NormalEquations& sums, const Tick& tick, Rows active) {
  const std::size_t factors = tick.factor_count;
  std::size_t first = 0;
  for (; first + 2 <= factors; first += 2) {
    add_to_band<2, Blocks>(sums, tick, active, first, first == 0);
  }
  if (first < factors) add_to_band<1, Blocks>(sums, tick, active, first, first == 0);
}

// `add_by_bands` with as many blocks as the factors need.
void add_by_bands(NormalEquations& sums, const Tick& tick, Rows active) {
  switch ((tick.factor_count + kBandLanes - 1) / kBandLanes) {
    case 1:
      return add_by_bands<1>(sums, tick, active);
    case 2:
      return add_by_bands<2>(sums, tick, active);
    case 3:
      return add_by_bands<3>(sums, tick, active);
    default:
      return add_by_bands<4>(sums, tick, active);
  }
}

// How many of the first active rows `add_by_bands` takes: none where the factors are too many for
// the registers, or where more than a quarter of a band's lanes would be padding, whose work is
// thrown away (sums kept in memory then cost less); else those whose loadings are followed by
// enough others in the buffer.
std::size_t banded_rows(const Tick& tick, Rows active) {
  const std::size_t factors = tick.factor_count;
  const std::size_t lanes = (factors + kBandLanes - 1) / kBandLanes * kBandLanes;
  if (factors > kMaxBandFactors || 4 * (lanes - factors) > lanes) return 0;
  if (tick.loadings.size() < lanes) return 0;
  const std::size_t last = (tick.loadings.size() - lanes) / factors;
  return static_cast<std::size_t>(std::ranges::upper_bound(active, last) - active.begin());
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

double finite_or_zero(double value) {
  return is_finite(value) ? value : 0.0;
}

// The residuals when the returns alone decide which rows are active. Every other row's return is
// not finite, and neither is that return less what the factors explain: so every row takes the
// same steps, and each block of rows is taken side by side.
template <std::size_t Factors>
void residuals_by_returns(const Tick& tick, std::span<const double, Factors> factor_returns,
                          std::span<double> result) {
  const std::size_t factors = factor_returns.size();
  const double* const returns = tick.returns.data();
  std::size_t row = 0;
  for (; row + kRowsPerPass <= result.size(); row += kRowsPerPass) {
    const double* const loadings = tick.loadings_of(row).data();
    std::array<double, kRowsPerPass> explained{};
    for (std::size_t k = 0; k < factors; ++k) {
      for (std::size_t i = 0; i < kRowsPerPass; ++i) {
        explained[i] += loadings[i * factors + k] * factor_returns[k];
      }
    }
    for (std::size_t i = 0; i < kRowsPerPass; ++i) {
      result[row + i] = finite_or_zero(returns[row + i] - explained[i]);
    }
  }
  for (; row < result.size(); ++row) {
    const double* const loadings = tick.loadings_of(row).data();
    double explained = 0.0;
    for (std::size_t k = 0; k < factors; ++k) explained += loadings[k] * factor_returns[k];
    result[row] = finite_or_zero(returns[row] - explained);
  }
}

// `residuals_by_returns` of one factor, in a loop of one step for each row, which the compiler
// runs on several rows at once. The sum of the explained part starts at +0.0, as every sum does.
void residuals_of_one_factor(const Tick& tick, double factor_return, std::span<double> result) {
  const double* __restrict returns = tick.returns.data();
  const double* __restrict loadings = tick.loadings.data();
  double* __restrict written = result.data();
  for (std::size_t row = 0; row < result.size(); ++row) {
    const double explained = 0.0 + loadings[row] * factor_return;
    const double value = returns[row] - explained;
    written[row] = is_finite(value) ? value : 0.0;
  }
}

SingleFactorSums single_factor_sums(const Tick& tick, Rows active) {
  SingleFactorSums sums;
  for (const std::size_t row : active) {
    const double weighted = tick.weights[row] * tick.loadings[row];
    sums.numerator += weighted * tick.returns[row];
    sums.denominator += weighted * tick.loadings[row];
  }
  return sums;
}

// Rows taken at a time by the one-factor sums: few enough that their terms stay in the nearest
// cache until they are added.
constexpr std::size_t kBlockRows = 64;

// A value, or +0.0 (all bits clear) where `keep` is false: chosen by a mask, not a branch.
double kept_or_zero(double value, bool keep) {
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(keep);
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) & mask);
}

// The sums when the returns alone decide which rows are active: taken straight from the returns,
// with no list of rows to follow, in the one pass that also counts those rows. A row left out adds
// +0.0, which changes no sum that starts at +0.0 (only -0.0 plus -0.0 makes -0.0). So the terms of
// a block of rows are worked out side by side, and only their additions take one row after another.
SingleFactorSums single_factor_sums_by_returns(const Tick& tick) {
  const double* __restrict returns = tick.returns.data();
  const double* __restrict loadings = tick.loadings.data();
  const double* __restrict weights = tick.weights.data();
  SingleFactorSums sums;
  std::array<double, kBlockRows> numerators;
  std::array<double, kBlockRows> denominators;
  for (std::size_t first = 0; first < tick.returns.size(); first += kBlockRows) {
    const std::size_t count = std::min(kBlockRows, tick.returns.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t row = first + i;
      const double weighted = weights[row] * loadings[row];
      const bool active = is_finite(returns[row]);
      numerators[i] = kept_or_zero(weighted * returns[row], active);
      denominators[i] = kept_or_zero(weighted * loadings[row], active);
      sums.rows += active ? 1 : 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
      sums.numerator += numerators[i];
      sums.denominator += denominators[i];
    }
  }
  return sums;
}

std::size_t finite_count(std::span<const double> values) {
  std::size_t count = 0;
  for (const double value : values) count += is_finite(value) ? 1 : 0;
  return count;
}

bool is_usable_weight(double weight) {
  return is_finite(weight) && weight > 0.0;
}

// Every weight is looked at, with no branch on each. The loop keeps a double, not a flag, and
// tests the range in two comparisons that NaN fails, so that it runs on several weights at once.
bool all_usable_weights(std::span<const double> weights) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  double unusable = 0.0;
  for (const double weight : weights) {
    unusable = ((0.0 < weight) & (weight <= kLargest)) ? unusable : 1.0;
  }
  return unusable == 0.0;
}

bool all_in_universe(std::span<const std::uint8_t> universe) {
  return universe.empty() || std::memchr(universe.data(), 0, universe.size()) == nullptr;
}

// When every row's loadings and weight are usable and every row is in the universe. Each row's
// number is written to the next free place, which the row keeps only if its return is finite:
// that costs less than a branch on it.
Selection select_by_returns(const Tick& tick) {
  const std::span<const double> returns = tick.returns;
  if (tick.factor_count == 1) {
    const SingleFactorSums sums = single_factor_sums_by_returns(tick);
    return {sums.rows, returns.size(), {}, sums.rows, true, sums};
  }
  if (tick.factor_count == 0) {
    const std::size_t active = finite_count(returns);
    return {active, returns.size(), {}, active, true, {}};
  }
  Buffer<std::size_t> active_rows(returns.size());
  std::size_t active = 0;
  for (std::size_t row = 0; row < returns.size(); ++row) {
    active_rows[active] = row;
    active += is_finite(returns[row]) ? 1 : 0;
  }
  return {active, returns.size(), std::move(active_rows), active, true, {}};
}

}  // namespace

// Compiled twice, as `accumulate` is, so that the looks at every row run four at a time where the
// processor can.
VELKARDUNE_CLONED [[gnu::flatten]] Selection select_rows(const Tick& tick) {
  // Loadings, weights and the universe are seldom other than finite, positive and whole. A look at
  // each as a whole (the loadings had theirs while they were copied), much quicker than one at each
  // row, then leaves only the returns to look at.
  const bool finite_loadings = tick.finite_loadings;
  if (finite_loadings && all_usable_weights(tick.weights) && all_in_universe(tick.universe)) {
    return select_by_returns(tick);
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
    const std::size_t in_universe = universe.empty() || universe[row] != 0;
    finite_rows += finite_row;
    finite_weights += finite_weight;
    active_rows[active] = row;
    active += finite_row & finite_weight & in_universe;
  }
  return {finite_rows, finite_weights, std::move(active_rows), active, false, {}};
}

VELKARDUNE_CLONED [[gnu::flatten]] std::optional<double> single_factor_return(
    const Tick& tick, const Selection& selection) {
  const auto [numerator, denominator, rows] =
      selection.by_returns ? selection.single : single_factor_sums(tick, selection.active());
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

// Compiled twice, with all that it calls (common/clones.h): the copy for wider instructions runs
// the sums four at a time where the other runs two.
VELKARDUNE_CLONED [[gnu::flatten]] NormalEquations accumulate(const Tick& tick, Rows active) {
  const std::size_t count = tick.factor_count;
  NormalEquations sums{std::vector<double>(count * count), std::vector<double>(count)};
  // The bands take the first rows; the rest follow, so that every sum keeps the order of the rows.
  const std::size_t banded = banded_rows(tick, active);
  if (banded > 0) add_by_bands(sums, tick, active.first(banded));
  active = active.subspan(banded);
  for (; active.size() >= kRowsPerPass; active = active.subspan(kRowsPerPass)) {
    add_rows(sums, tick, active.first<kRowsPerPass>());
  }
  for (; !active.empty(); active = active.subspan(1)) add_rows(sums, tick, active.first<1>());
  return sums;
}

VELKARDUNE_CLONED [[gnu::flatten]] void residuals(const Tick& tick, const Selection& selection,
                                                  std::span<const double> factor_returns,
                                                  std::span<double> result) {
  if (selection.by_returns && factor_returns.size() == 1) {
    residuals_of_one_factor(tick, factor_returns[0], result);
  } else if (selection.by_returns && !factor_returns.empty()) {
    residuals_by_returns(tick, factor_returns, result);
  } else {
    std::ranges::copy(tick.returns.span(), result.data());  // To a pointer, so as one block.
    if (factor_returns.size() == 1) {
      subtract_explained(tick, selection.active(), factor_returns.first<1>(), result);
    } else if (!factor_returns.empty()) {
      subtract_explained(tick, selection.active(), factor_returns, result);
    }
    for (double& value : result) value = finite_or_zero(value);
  }
}

}  // namespace velkardune::marlpike
