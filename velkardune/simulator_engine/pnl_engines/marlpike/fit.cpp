/*
 * Estimates a tick's factor returns in two stages, so that the weights are done with before NumPy
 * is called. The first stage adds up the sums that the factor count calls for; the second works
 * from those sums without reading a weight. One factor has a closed form. More go to a square
 * solve, then to least squares if that fails with NumPy's linear algebra error or gives
 * implausible terms.
 */
#include "velkardune/simulator_engine/pnl_engines/marlpike/fit.h"

#include <stdexcept>

#include "common/array.h"
#include "common/common.h"

namespace velkardune::marlpike {
namespace {

Object linalg() {
  return attr(global("numpy"_k), "linalg"_k);
}

// What `solve` makes of `numpy.linalg`, with `status`; or, when it fails with that package's own
// error, read as an `except` clause reads it, what `otherwise` gives while that error is handled.
template <class Solve, class Otherwise>
Fit solved_or(Key status, std::size_t count, const Solve& solve, const Otherwise& otherwise) {
  try {
    Snapshot<double> solution = float_snapshot(solve(linalg()));
    if (solution.shape != Shape{count}) throw std::logic_error("a solution of the wrong shape");
    return Fit{status, std::move(solution.elements)};
  } catch (const Error& error) {
    const Object kind = attr(linalg(), "LinAlgError"_k);
    const Except handling(error, kind);
    return otherwise();
  }
}

Fit fit_several(const NormalEquations& equations) {
  constexpr Key kDegenerate = "multi_factor_degenerate"_k;
  constexpr Key kSolved = "multi_factor_solved"_k;
  // Sums that overflowed or took in a NaN end here, before NumPy sees them, with the status of a
  // failed least squares.
  if (!equations.is_finite()) return {kDegenerate, {}};

  const std::size_t count = equations.rhs.size();
  const Object normal = to_array(equations.normal, tuple_of({count, count}));
  const Object rhs = to_array(equations.rhs, count);

  const auto least_squares = [&] {
    const auto solve = [&](Handle linalg) {
      return item(callee(linalg, "lstsq"_k)({normal, rhs, {"rcond"_k, none()}}), 0);
    };
    return solved_or("multi_factor_lstsq"_k, count, solve, [&] { return Fit{kDegenerate, {}}; });
  };
  const auto solve = [&](Handle linalg) { return square_solve(linalg, normal, rhs); };
  Fit fit = solved_or(kSolved, count, solve, least_squares);
  // After a fallback the status is no longer `kSolved`, so least squares is neither judged for
  // plausibility nor run twice. With r'Wr of 4 the limit is 2e6: a factor return of 1e6 on a
  // diagonal of 9 makes a term of 3e6, and is turned down.
  const bool solved = fit.status.view() == kSolved.view();
  if (solved && !equations.is_plausible(fit.factor_returns)) return least_squares();
  return fit;
}

// Both stages ask this, so sums that were left empty are not fitted.
bool has_fit(const Tick& tick, const Selection& selection) {
  return tick.factor_count > 0 && selection.active_count > 0;
}

}  // namespace

Sums add_up(const Tick& tick, const Selection& selection) {
  if (!has_fit(tick, selection)) return {};
  if (tick.factor_count > 1) return {std::nullopt, accumulate(tick, selection.active())};
  return {single_factor_return(tick, selection), {}};
}

Fit fit_factors(const Tick& tick, const Selection& selection, const Sums& sums) {
  if (!has_fit(tick, selection)) return {"sanitized"_k, {}};
  if (tick.factor_count > 1) return fit_several(sums.equations);
  if (sums.single_factor_return) {
    return {"single_factor_computed"_k, Buffer<double>(1, *sums.single_factor_return)};
  }
  return {"single_factor_degenerate"_k, {}};
}

}  // namespace velkardune::marlpike
