#include "velkardune/simulator_engine/pnl_engines/marlpike/fit.h"

#include <stdexcept>

#include "common/array.h"
#include "common/common.h"

namespace velkardune::marlpike {
namespace {

// What `solve` makes of `numpy.linalg`, or nothing when it fails with that package's own error.
template <class Solve>
std::optional<std::vector<double>> try_solving(std::size_t count, const Solve& solve) {
  const Object linalg = attr(global("numpy"_k), "linalg"_k);
  try {
    Snapshot<double> solution = float_snapshot(solve(linalg));
    if (solution.shape != Shape{count}) throw std::logic_error("a solution of the wrong shape");
    return std::move(solution.elements);
  } catch (const Error& error) {
    const Except handling(error, attr(linalg, "LinAlgError"_k));
    return std::nullopt;
  }
}

Fit fit_several(const NormalEquations& equations) {
  constexpr Key kDegenerate = "multi_factor_degenerate"_k;
  if (!equations.is_finite()) return {kDegenerate, {}};

  const std::size_t count = equations.rhs.size();
  const Object normal = to_array(equations.normal, tuple_of({count, count}));
  const Object rhs = to_array(equations.rhs, count);

  const auto square = try_solving(
      count, [&](Handle linalg) { return call_method(linalg, "solve"_k, {normal, rhs}); });
  if (square && equations.is_plausible(*square)) return {"multi_factor_solved"_k, *square};

  const auto minimum_norm = try_solving(count, [&](Handle linalg) {
    return item(call_method(linalg, "lstsq"_k, {normal, rhs}, {{"rcond"_k, none()}}), 0);
  });
  if (minimum_norm) return {"multi_factor_lstsq"_k, *minimum_norm};
  return {kDegenerate, {}};
}

}  // namespace

Fit fit_factors(const Tick& tick, Rows active) {
  if (tick.factor_count == 0 || active.empty()) return {"sanitized"_k, {}};
  if (tick.factor_count > 1) return fit_several(accumulate(tick, active));
  if (const auto factor_return = single_factor_return(tick, active)) {
    return {"single_factor_computed"_k, {*factor_return}};
  }
  return {"single_factor_degenerate"_k, {}};
}

}  // namespace velkardune::marlpike
