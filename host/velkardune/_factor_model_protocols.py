"""Stand-in: what the residual step asks of a fitted factor model."""

from typing import Protocol


class FittedFactorModelProtocol(Protocol):
    """A model may also offer one regression weight for each asset.

    They come from `get_wls_weights_at(t)`, or else from the attribute `wls_weights`.
    """

    def get_loading_matrix_at(self, t):
        """Return the loadings at tick `t`: a row for each asset and a column for each factor."""
