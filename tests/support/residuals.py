"""A tick of a factor model, and its fit as a user would write it with NumPy."""

from types import SimpleNamespace

import numpy as np


def tick(factors=2):
    """The inputs of a fit: returns, a factor model and the tick, with every value finite."""
    rng = np.random.default_rng(5)
    returns, loadings = rng.normal(0, 0.02, 8), rng.normal(size=(8, factors))
    weights = rng.uniform(0.1, 1, 8)
    return (
        returns,
        SimpleNamespace(get_loading_matrix_at=lambda t: loadings, wls_weights=weights),
        0,
    )


def plain_fit(returns_row, factor_model, t):
    """The residual returns of a tick whose every row takes part in the fit."""
    returns = np.asarray(returns_row, dtype=np.float64)
    loadings = np.asarray(factor_model.get_loading_matrix_at(t), dtype=np.float64)
    weights = np.asarray(factor_model.wls_weights, dtype=np.float64)
    weighted = loadings.T * weights
    normal, rhs = weighted @ loadings, weighted @ returns
    factor_returns = rhs / normal[0] if len(rhs) == 1 else np.linalg.solve(normal, rhs)
    return returns - loadings @ factor_returns


def calls_of_a_fit(fit, calls, factors=2):
    """How many entries a fit of `tick(factors)` adds to `calls`."""
    before = len(calls)
    fit(*tick(factors))
    return len(calls) - before
