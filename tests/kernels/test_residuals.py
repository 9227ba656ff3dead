from types import SimpleNamespace

import numpy as np
import pytest

from tests.support import assert_keeps_no_memory, raises_exactly, raising, run_python
from tests.support.arrays import LAYOUTS
from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

NAN, INF = float("nan"), float("inf")
CONTEXT_KEYS = [
    "returns_rank_shape",
    "loading_rank_shape",
    "loading_rows_shape",
    "loading_columns_shape",
    "wls_weights_length_shape",
    "finite_row_count_shape",
    "finite_weight_count_shape",
    "active_count_shape",
    "factor_count_shape",
    "status",
]


def model(loadings, weights=None, **members):
    return SimpleNamespace(get_loading_matrix_at=lambda t: loadings, wls_weights=weights, **members)


def fit(returns, loadings, weights=None, mask=None):
    """Return the residuals and the status."""
    context = {}
    result = _extract_marlpike_impl(
        returns, model(loadings, weights), 0, universe_mask=mask, telemetry_context=context
    )
    return result, context["status"]


def term_by_term(returns, loadings, weights, mask):
    count = loadings.shape[1]
    finite = np.isfinite(returns) & np.isfinite(loadings).all(axis=1) & np.isfinite(weights)
    rows = np.flatnonzero(mask & finite & (weights > 0))
    normal, rhs = np.zeros((count, count)), np.zeros(count)
    for row in rows:
        weighted = weights[row] * loadings[row]
        rhs += weighted * returns[row]
        normal += np.outer(weighted, loadings[row])
    factor_returns = rhs / normal[0] if count == 1 else np.linalg.solve(normal, rhs)
    result = returns.copy()
    for row in rows:
        result[row] -= np.cumsum(loadings[row] * factor_returns)[-1]
    return np.where(np.isfinite(result), result, 0.0)


def by_least_squares(returns, loadings, weights):
    root = np.sqrt(weights)
    scaled = loadings / np.linalg.norm(loadings, axis=0)
    return returns - scaled @ np.linalg.lstsq(scaled * root[:, None], returns * root, None)[0]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("factors", [1, 2, 7, 10])
@pytest.mark.parametrize(
    "gaps",
    [
        pytest.param({"returns", "loadings", "weights", "mask"}, id="gaps-everywhere"),
        pytest.param({"returns", "weights", "mask"}, id="finite-loadings"),
        pytest.param({"returns"}, id="gaps-in-returns-alone"),
    ],
)
def test_sums_are_taken_in_order_to_the_last_bit(layout, factors, gaps):
    rng = np.random.default_rng(factors)
    returns, loadings = rng.normal(0, 0.02, 101), rng.normal(size=(101, factors))
    weights, mask = rng.uniform(0.1, 1, 101), rng.random(101) < 0.8
    returns[:3] = NAN, INF, -INF
    if "loadings" in gaps:
        loadings[3:5, -1] = NAN, INF
    if "weights" in gaps:
        weights[5:9] = 0, -1, NAN, INF
    if "mask" not in gaps:
        mask[:] = True
    inputs = returns, loadings, weights, mask
    given = [layout(array) for array in inputs]

    result, status = fit(*given)
    assert result.tobytes() == term_by_term(*inputs).tobytes()
    assert status == ("single_factor_computed" if factors == 1 else "multi_factor_solved")
    assert result.flags.owndata and result.flags.writeable and result.dtype == np.float64
    for before, after in zip(inputs, given):
        np.testing.assert_array_equal(before, after)


@pytest.mark.parametrize("factors", [1, 2, 7, 10])
@pytest.mark.parametrize("spoiled", ["weights", "loadings", "mask"])
def test_a_tick_whose_returns_alone_rule_rows_out_fits_as_any_other(factors, spoiled):
    """A row without a finite return is out either way: spoiling more of it changes nothing but
    the path that the tick takes, which then looks at each row on its own."""
    rng = np.random.default_rng(factors)
    returns, loadings = rng.normal(0, 0.02, 103), rng.normal(size=(103, factors))
    weights, mask = rng.uniform(0.1, 1, 103), np.ones(103, bool)
    returns[[0, 50, 102]] = NAN, INF, -INF
    returns[[7, 8]], loadings[7], loadings[8] = -0.0, 0.0, -0.0  # Whatever the sign of a factor.
    usable = fit(returns, loadings, weights, mask)
    dict(weights=weights, loadings=loadings, mask=mask)[spoiled][50] = (
        NAN if spoiled != "mask" else 0
    )
    spoiled_result = fit(returns, loadings, weights, mask)
    assert usable[0].tobytes() == spoiled_result[0].tobytes()
    assert usable[1] == spoiled_result[1] != "sanitized"


@pytest.mark.parametrize("scales", [[1], [1, 1, 1, 1], [1e-7, 1, 1e9]])
def test_a_well_posed_fit_is_the_least_squares_one(scales):
    rng = np.random.default_rng(1)
    returns, weights = rng.normal(0, 0.02, 60), rng.uniform(0.1, 1, 60)
    loadings = rng.normal(size=(60, len(scales))) * scales
    result, status = fit(returns, loadings, weights)
    np.testing.assert_allclose(result, by_least_squares(returns, loadings, weights), atol=1e-14)
    assert status in ("single_factor_computed", "multi_factor_solved")


def test_collinear_factors_do_not_give_huge_residuals():
    loadings = [[1, 1, 0, -1], [1, 0, 1, 0], [1, 1, 0, -1], [1, 0, 1, 0], [1, 1, 0, 2]]
    result, status = fit([0.03, -0.04, -0.05, 0.04, -0.04], loadings, [0.4, 0.7, 0.6, 0.1, 0.4])
    assert result == pytest.approx([0.048, -0.01, -0.032, 0.07, 0], abs=1e-12)
    assert status == "multi_factor_lstsq"


def test_an_intercept_beside_all_industries_fits_as_the_industries_do():
    rng = np.random.default_rng(2)
    for _ in range(500):
        returns, weights = rng.normal(0, 0.02, 30), rng.uniform(0.1, 1, 30)
        independent = np.c_[np.eye(3)[np.arange(30) % 3], rng.normal(size=30)]
        result, _ = fit(returns, np.c_[np.ones(30), independent], weights)
        expected = by_least_squares(returns, independent, weights)
        np.testing.assert_allclose(result, expected, atol=1e-9)


@pytest.mark.parametrize(
    "inputs, expected, status",
    [
        (([1, "2", 6], [1, 1, 1]), [-2, -1, 3], "single_factor_computed"),
        (([1, 3, 9], [1, 1, 1], None, [2, 0.5, 0]), [-1, 1, 9], "single_factor_computed"),
        (([1.5e308, 1e308], [-1, 1], [1e-300, 1]), [0, 0], "single_factor_computed"),
        (([1, 2], [0, 0]), [1, 2], "single_factor_degenerate"),
        (([1, 2], [1e200, 1]), [1, 2], "single_factor_degenerate"),
        (([1e308, 1e308], [1, 1]), [1e308, 1e308], "single_factor_degenerate"),
        (([1, 3], [[1, 1], [1, 1]]), [-1, 1], "multi_factor_lstsq"),
        (([0, 0], [[1, 0], [0, 1]]), [0, 0], "multi_factor_solved"),
        (([1, 2], [[1e200, 0], [0, 1]]), [1, 2], "multi_factor_degenerate"),
        (([1e308, 2], [[10, 0], [0, 1]]), [1e308, 2], "multi_factor_degenerate"),
        (([1, NAN], [[], []]), [1, 0], "sanitized"),
        (([1, -INF], [1, 1], None, [False, False]), [1, 0], "sanitized"),
        (([], np.empty((0, 2**40))), [], "sanitized"),
    ],
)
def test_each_path_and_its_status(inputs, expected, status):
    assert fit(*inputs) == (pytest.approx(np.array(expected)), status)


def random_tick(scale=1.0, factors=3, columns=None):
    rng = np.random.default_rng(4)
    loadings = rng.normal(size=(40, factors)) * scale
    loadings = loadings if columns is None else loadings[:, columns]
    return rng.normal(0, 0.02, 40), loadings, rng.uniform(0.1, 1, 40)


COLLINEAR = [0.03, -0.04, -0.05, 0.04, -0.04], [[1, 1, 0, -1], [1, 0, 1, 0]] * 2 + [[1, 1, 0, 2]]


@pytest.mark.parametrize(
    "inputs, status",
    [
        pytest.param(random_tick(), "multi_factor_solved", id="well-posed"),
        pytest.param(random_tick(1e-160), "multi_factor_solved", id="subnormal-sums"),
        pytest.param(random_tick(1e150), "multi_factor_solved", id="huge-sums"),
        pytest.param(random_tick(columns=[0, 1, 1]), "multi_factor_lstsq", id="singular"),
        pytest.param(
            (*COLLINEAR, [0.4, 0.7, 0.6, 0.1, 0.4]), "multi_factor_lstsq", id="implausible"
        ),
    ],
)
def test_the_square_solve_gives_what_numpys_function_gives(monkeypatch, inputs, status):
    direct = fit(*inputs)
    solve = np.linalg.solve
    monkeypatch.setattr(np.linalg, "solve", lambda matrix, vector: solve(matrix, vector))
    through_the_function = fit(*inputs)
    assert direct[0].tobytes() == through_the_function[0].tobytes()
    assert direct[1] == through_the_function[1] == status


def test_the_square_solve_calls_numpys_function_where_numpy_names_its_insides_otherwise():
    # A NumPy whose inner names differ from those of NumPy 1, as later ones do: looked up first
    # in a new interpreter, they are missing, and the fit goes through `numpy.linalg.solve`.
    script = """
        import ast
        import sys
        import types

        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        sys.modules["numpy.linalg._umath_linalg"] = types.ModuleType("renamed")
        returns, loadings, weights = map(ast.literal_eval, sys.argv[1:])
        model = types.SimpleNamespace(get_loading_matrix_at=lambda t: loadings, wls_weights=weights)
        print(_extract_marlpike_impl(returns, model, 0).tobytes().hex())
    """
    tick = random_tick()
    direct = fit(*tick)[0].tobytes().hex()
    assert run_python(script, *(repr(part.tolist()) for part in tick)) == direct


def test_only_linear_algebra_errors_make_a_fit_degenerate(monkeypatch):
    singular = [1, 3], [[1, 1], [1, 1]]
    monkeypatch.setattr(np.linalg, "lstsq", raising(np.linalg.LinAlgError()))
    assert fit(*singular) == (pytest.approx(np.array([1, 3])), "multi_factor_degenerate")
    # The least-squares solve stands in for the square one while its error is handled.
    for name, context in ("lstsq", np.linalg.LinAlgError), ("solve", type(None)):
        monkeypatch.setattr(np.linalg, name, raising(ValueError(name)))
        with raises_exactly(ValueError, name) as caught:
            fit(*singular)
        assert type(caught.value.__context__) is context


def test_weights_come_from_the_first_source_there_is():
    def residuals(factor_model):
        return list(_extract_marlpike_impl([0, 4], factor_model, "tick"))

    assert residuals(model([1, 1], [3, 1], get_wls_weights_at={"tick": [1, 3]}.get)) == [-3, 1]
    assert residuals(model([1, 1], [3, 1], get_wls_weights_at=None)) == [-1, 3]
    assert residuals(SimpleNamespace(get_loading_matrix_at={"tick": [1, 1]}.get)) == [-2, 2]
    with raises_exactly(ValueError, "wls weights must have shape (2,), got ()"):
        residuals(model([1, 1], [3, 1], get_wls_weights_at=lambda t: None))


def test_the_context_counts_the_rows():
    context, factor_model = {}, model([1, 1, 1, INF, 1], [1, 1, 0, 1, 1])
    _extract_marlpike_impl(
        [1, 2, 3, 4, NAN], factor_model, 0, universe_mask=[0, 1, 1, 1, 1], telemetry_context=context
    )
    values = 1, 2, 5, 1, 5, 3, 4, 1, 1, "single_factor_computed"
    assert list(context.items()) == list(zip(CONTEXT_KEYS, values))


def test_the_context_counts_the_rows_when_only_returns_have_gaps():
    context = {}
    _extract_marlpike_impl(
        [1, NAN, 3, INF, 5], model([1, 1, 1, 1, 1], [1, 1, 2, 1, 1]), 0, telemetry_context=context
    )
    assert list(context.items())[-5:] == list(
        zip(CONTEXT_KEYS[-5:], [3, 5, 3, 1, "single_factor_computed"])
    )


@pytest.mark.parametrize(
    "returns, loadings, mask, message, noted",
    [
        (1.0, [1], [1], "returns_row must be 1-D, got shape ()", [0]),
        ([[1, 2]], [1], [1], "returns_row must be 1-D, got shape (1, 2)", [2]),
        ([1, 2], [1], [1], "cannot reshape array of size 1 into shape (2,1)", [1]),
        ([1, 2], 1, [1], "factor loading matrix must have shape (2, K), got ()", [1, 0, 0, 0]),
        (
            [1],
            [[1], [1]],
            1,
            "factor loading matrix must have shape (1, K), got (2, 1)",
            [1, 2, 2, 1],
        ),
        (
            [1],
            [[[1]]],
            1,
            "factor loading matrix must have shape (1, K), got (1, 1, 1)",
            [1, 3, 1, 1],
        ),
        ([1, 2], [1, 1], [1], "universe_mask must have shape (2,), got (1,)", [1, 2, 2, 1]),
        ([1, 2], [1, 1], None, "wls weights must have shape (2,), got (2, 1)", [1, 2, 2, 1]),
    ],
)
def test_the_first_bad_shape_is_named(returns, loadings, mask, message, noted):
    context = {}
    with raises_exactly(ValueError, message):
        _extract_marlpike_impl(
            returns, model(loadings, [[1], [1]]), 0, universe_mask=mask, telemetry_context=context
        )
    assert list(context.items()) == list(zip(CONTEXT_KEYS, noted))


def test_arrays_count_as_they_were_when_handed_over():
    rng = np.random.default_rng(3)
    inputs = rng.normal(size=500), rng.normal(size=(500, 3)), rng.random(500), np.ones(500, bool)
    expected, _ = fit(*inputs)
    returns, loadings, weights, mask = (array.copy() for array in inputs)

    def destroy(array, answer=None):
        array.fill(0)
        array.resize(1, refcheck=False)
        return answer

    class Context(dict):
        def update(self, entries):
            destroy(weights if "active_count_shape" in entries else loadings)

    factor_model = SimpleNamespace(
        get_loading_matrix_at=lambda t: destroy(returns, answer=loadings),
        get_wls_weights_at=lambda t: destroy(mask, answer=weights),
    )
    result = _extract_marlpike_impl(
        returns, factor_model, 0, universe_mask=mask, telemetry_context=Context()
    )
    assert result.tobytes() == expected.tobytes()
    assert returns.size == loadings.size == weights.size == mask.size == 1


def test_a_fit_keeps_no_memory():
    assert_keeps_no_memory(lambda: fit(np.ones(3), np.ones((3, 2)), np.ones(3), np.ones(3, bool)))
    assert_keeps_no_memory(lambda: fit(np.ones(3), np.ones(3), np.ones(2)), raises=ValueError)
