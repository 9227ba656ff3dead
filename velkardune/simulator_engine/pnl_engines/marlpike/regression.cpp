#include "velkardune/simulator_engine/pnl_engines/marlpike/regression.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velkardune::marlpike {
namespace {

// How many times the size of the returns one factor's term may be, both in the weighted norm.
constexpr double kMaxAmplification = 1e6;

constexpr std::size_t kRowsPerPass = 4;

bool all_finite(std::span<const double> values) {
  return std::ranges::all_of(values, [](double value) { return std::isfinite(value); });
}

// Adds several rows in one pass over the sums, so that each sum is loaded and stored once for all
// of them. It still takes their terms one after another.
template <std::size_t Count>
void add_rows(NormalEquations& sums, const Tick& tick, std::span<const std::size_t, Count> rows) {
  const std::size_t factors = tick.factor_count;
  std::array<const double*, Count> loadings;
  for (std::size_t i = 0; i < Count; ++i) {
    loadings[i] = tick.loadings_of(rows[i]).data();
    sums.total_squares += (tick.weights[rows[i]] * tick.returns[rows[i]]) * tick.returns[rows[i]];
  }
  // Both triangles are summed: they round differently, so one is not the mirror of the other.
  for (std::size_t j = 0; j < factors; ++j) {
    std::array<double, Count> weighted;
    for (std::size_t i = 0; i < Count; ++i) {
      weighted[i] = tick.weights[rows[i]] * loadings[i][j];
      sums.rhs[j] += weighted[i] * tick.returns[rows[i]];
    }
    for (std::size_t k = 0; k < factors; ++k) {
      double sum = sums.normal[j * factors + k];
      for (std::size_t i = 0; i < Count; ++i) sum += weighted[i] * loadings[i][k];
      sums.normal[j * factors + k] = sum;
    }
  }
}

}  // namespace

Selection select_rows(const Tick& tick) {
  Selection selection;
  selection.active.reserve(tick.returns.size());
  for (std::size_t row = 0; row < tick.returns.size(); ++row) {
    const bool finite_row = std::isfinite(tick.returns[row]) && all_finite(tick.loadings_of(row));
    const bool finite_weight = std::isfinite(tick.weights[row]) && tick.weights[row] > 0.0;
    if (finite_row) ++selection.finite_rows;
    if (finite_weight) ++selection.finite_weights;
    if (finite_row && finite_weight && tick.universe[row] != 0) selection.active.push_back(row);
  }
  return selection;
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

NormalEquations accumulate(const Tick& tick, Rows active) {
  const std::size_t count = tick.factor_count;
  NormalEquations sums{std::vector<double>(count * count), std::vector<double>(count)};
  for (; active.size() >= kRowsPerPass; active = active.subspan(kRowsPerPass)) {
    add_rows(sums, tick, active.first<kRowsPerPass>());
  }
  for (; !active.empty(); active = active.subspan(1)) add_rows(sums, tick, active.first<1>());
  return sums;
}

std::vector<double> residuals(const Tick& tick, Rows active,
                              std::span<const double> factor_returns) {
  std::vector<double> result = tick.returns;
  for (const std::size_t row : active) {
    const auto loadings = tick.loadings_of(row);
    double projected = 0.0;
    for (std::size_t k = 0; k < factor_returns.size(); ++k) {
      projected += loadings[k] * factor_returns[k];
    }
    result[row] -= projected;
  }
  for (double& value : result) value = std::isfinite(value) ? value : 0.0;
  return result;
}

}  // namespace velkardune::marlpike
