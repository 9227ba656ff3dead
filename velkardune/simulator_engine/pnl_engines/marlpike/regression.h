// The arithmetic of one tick's weighted least-squares fit.
//
// Callers compare results bit for bit, so every sum is taken term by term from 0.0: rows in
// increasing order, then factors, with the weight multiplied in first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/array.h"

namespace velkardune::marlpike {

// One row for each asset, in every buffer.
struct Tick {
  std::span<const double> loadings_of(std::size_t row) const {
    return {loadings.data() + row * factor_count, factor_count};
  }

  Buffer<double> returns;
  std::size_t factor_count = 0;
  Buffer<double> loadings;        // Row by row.
  bool finite_loadings = false;   // Whether all are finite.
  Buffer<std::uint8_t> universe;  // Zero for a row outside it; empty when every row is in.
  // Maybe the model's own array, read in place: only by `select_rows`, `single_factor_return`
  // and `accumulate`, before any code of Python's can run.
  std::span<const double> weights;
};

using Rows = std::span<const std::size_t>;

struct SingleFactorSums {
  double numerator = 0.0;
  double denominator = 0.0;
  std::size_t rows = 0;  // How many rows were added.
};

struct Selection {
  // The rows of the universe that have both, in order.
  Rows active() const { return {active_rows.data(), active_count}; }

  std::size_t finite_rows = 0;      // How many have a finite return and finite loadings.
  std::size_t finite_weights = 0;   // How many have a finite weight above zero.
  Buffer<std::size_t> active_rows;  // Not made when `by_returns` and there is one factor.
  std::size_t active_count = 0;
  // Whether every row is in the universe with finite loadings and a usable weight, so that the
  // active rows are those whose return is finite. The steps that can then take every row alike do
  // so, and for one factor none of them follows a list of the active rows.
  bool by_returns = false;
  SingleFactorSums single;  // Of one factor and `by_returns`: added up as its rows are counted.
};

Selection select_rows(const Tick& tick);

// The closed form for a tick with one factor; nothing when it is degenerate.
std::optional<double> single_factor_return(const Tick& tick, const Selection& selection);

struct NormalEquations {
  bool is_finite() const;
  // Collinear factors are seldom exactly singular in floating point. A square solve then succeeds
  // with huge terms that all but cancel, which this tells from a real solution.
  bool is_plausible(std::span<const double> factor_returns) const;

  std::vector<double> normal;  // B'WB, row by row.
  std::vector<double> rhs;     // B'Wr.
  double total_squares = 0.0;  // r'Wr.
};

NormalEquations accumulate(const Tick& tick, Rows active);

// Writes the returns, less what the factors explain of the active ones, with 0.0 for what is not
// finite. Without factor returns nothing is explained.
void residuals(const Tick& tick, const Selection& selection, std::span<const double> factor_returns,
               std::span<double> result);

}  // namespace velkardune::marlpike
