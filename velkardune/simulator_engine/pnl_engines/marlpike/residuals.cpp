/*
 * Computes one tick's residual returns from Python inputs. The returns are read first, because
 * their length is the row count that the loadings, universe and weights are checked against. The
 * checked buffers then pass through row selection, sums, fit and residuals. Notes are written to
 * the context along the way, so a call that raises leaves those made up to that point.
 */
#include "velkardune/simulator_engine/pnl_engines/marlpike/residuals.h"

#include "common/array.h"
#include "common/common.h"
#include "velkardune/simulator_engine/pnl_engines/marlpike/fit.h"
#include "velkardune/simulator_engine/pnl_engines/marlpike/regression.h"

namespace velkardune::marlpike {
namespace {

void note(Handle context, Key name, const Value& value) {
  if (!context.is_none()) set_item(context, name, value);
}

// The entries reach the context in one call of its own `update`, which may run Python code.
void note(Handle context, Entries entries) {
  if (!context.is_none()) callee(context, "update"_k)({dict_of(entries)});
}

// The shape is worded as a Python tuple: extents 3 and 2 read "(3, 2)", and a single 5 reads
// "(5,)".
[[noreturn]] void refuse_shape(const Piece& requirement, const Shape& shape) {
  const Object extents = list_of();
  for (const std::size_t extent : shape) append(extents, extent);
  raise(PyExc_ValueError, concat({requirement, text_form(to_tuple(extents))}));
}

template <class Element>
Buffer<Element> one_for_each_row(Snapshot<Element> array, std::size_t rows, Key name) {
  if (array.shape != Shape{rows}) {
    refuse_shape(concat({name, " must have shape (", rows, ",), got "}), array.shape);
  }
  return std::move(array.elements);
}

Buffer<double> read_returns(Handle returns_row, Handle context) {
  Snapshot<double> returns = float_snapshot(returns_row);
  // Noted before the check, so that the context holds the rank of a shape that is refused.
  note(context, "returns_rank_shape"_k, returns.shape.size());
  if (returns.shape.size() != 1) refuse_shape("returns_row must be 1-D, got shape ", returns.shape);
  return std::move(returns.elements);
}

Snapshot<double> read_loadings(Handle factor_model, Handle t, std::size_t rows, Handle context) {
  auto loadings = float_snapshot(callee(factor_model, "get_loading_matrix_at"_k)({t}));
  Shape& shape = loadings.shape;
  if (shape.size() == 1) {
    // A vector is one factor's column. NumPy words the refusal of one that cannot be.
    if (shape[0] != rows) callee(zeros(shape[0]), "reshape"_k)({rows, 1});
    // Five values become a 5 by 1 matrix in the same order, and the rank noted below is then 2.
    shape.push_back(1);
  }
  // A missing axis counts as 0, so a scalar is noted as 0 by 0 before it is refused.
  const auto extent = [&](std::size_t axis) { return axis < shape.size() ? shape[axis] : 0; };
  note(context, {{"loading_rank_shape"_k, shape.size()},
                 {"loading_rows_shape"_k, extent(0)},
                 {"loading_columns_shape"_k, extent(1)}});
  // K may be 0: such a tick is not fitted, and its status is "sanitized".
  if (shape.size() != 2 || shape[0] != rows) {
    refuse_shape(concat({"factor loading matrix must have shape (", rows, ", K), got "}), shape);
  }
  return loadings;
}

Buffer<std::uint8_t> read_universe(Handle mask, std::size_t rows) {
  // An empty buffer stands for every row being in the universe.
  if (mask.is_none()) return {};
  return one_for_each_row(bool_snapshot(mask), rows, "universe_mask"_k);
}

// Read in place where they can be: they are the last input read, and are read only before any code
// of Python's runs again.
FloatView read_weights(Handle factor_model, Handle t, std::size_t rows) {
  const Object weights_at = optional_attr(factor_model, "get_wls_weights_at"_k);
  const bool by_tick = !weights_at.is_none();
  const Object weights =
      by_tick ? callee(weights_at)({t}) : optional_attr(factor_model, "wls_weights"_k);
  // The default of 1.0 for each row is for a model with neither the method nor a `wls_weights`
  // other than None. What the method returns goes on to the conversion below, even None.
  if (!by_tick && weights.is_none()) {
    FloatView ones{{}, {rows}, {}, Buffer<double>(rows, 1.0)};
    ones.elements = ones.copy.span();
    return ones;
  }
  FloatView view = float_view(weights);
  if (view.shape != Shape{rows}) {
    refuse_shape(concat({"wls weights must have shape (", rows, ",), got "}), view.shape);
  }
  return view;
}

}  // namespace

// With returns 1, NaN and 3, and loadings and weights of 1, the sums are 4 and 2, the factor
// return is 2 and the residuals are -1, 0 and 1.
Object residual_returns(Handle returns_row, Handle factor_model, Handle t, Handle universe_mask,
                        Handle context) {
  Buffer<double> returns = read_returns(returns_row, context);
  const std::size_t rows = returns.size();
  Snapshot<double> loadings = read_loadings(factor_model, t, rows, context);
  Buffer<std::uint8_t> universe = read_universe(universe_mask, rows);
  // The tick holds a bare span of these weights, so this view must outlive its use.
  const FloatView weights = read_weights(factor_model, t, rows);
  const Tick tick{.returns = std::move(returns),
                  .factor_count = loadings.shape[1],
                  .loadings = std::move(loadings.elements),
                  .finite_loadings = loadings.finite,
                  .universe = std::move(universe),
                  .weights = weights.elements};
  const Selection selection = select_rows(tick);
  const Sums sums = add_up(tick, selection);

  // These notes wait for the sums: updating the context can run Python code, which could change a
  // weight array that is read in place.
  note(context, {{"wls_weights_length_shape"_k, rows},
                 {"finite_row_count_shape"_k, selection.finite_rows},
                 {"finite_weight_count_shape"_k, selection.finite_weights},
                 {"active_count_shape"_k, selection.active_count},
                 {"factor_count_shape"_k, tick.factor_count}});

  const auto [status, factor_returns] = fit_factors(tick, selection, sums);
  auto [result, elements] = new_array(rows);
  // Empty factor returns, as from a degenerate fit, give the returns themselves with 0.0 for those
  // not finite.
  residuals(tick, selection, factor_returns, elements);
  note(context, "status"_k, status);
  return result;
}

}  // namespace velkardune::marlpike
