"""Every shortcut answers as plain Python does, whatever a caller replaced, before the first use or
after it.

A row is the source of a program that defines `ours()` and `plain()`: the call through our module,
and the few lines of plain Python a user would write instead, with the same inputs and the same
replacements. Each row runs in a new interpreter with a time limit, so that a hang or a crash fails
that row alone; both answers, or the kind and message of what each raised, must be the same.
"""

import textwrap

import pytest

from tests.support import SANITIZED, SHOW, outcome

SECONDS = 60 if SANITIZED else 20

ROWS = {
    # A sequence that is true but has no items: `randrange(0)` raises, it must not be skipped.
    "a draw from no replacements": """
        import random
        from velkardune.search_templates.tansywhorl import point_mutation
        from tests.support import plain_operators

        class TrueButEmpty(list):
            def __bool__(self):
                return True

        graph = {"type": "rotation", "node": "x", "children": []}
        ours = lambda: point_mutation(graph, TrueButEmpty(), random.Random(1))
        plain = lambda: plain_operators.point_mutation(graph, TrueButEmpty(), random.Random(1))
    """,
    # The residuals: what NumPy's `solve` runs is skipped only while all of it is NumPy's own, and
    # NumPy's names are read as Python reads them, at each call.
    "a square solve replaced where NumPy defines it, before the first fit": """
        import numpy as np
        import numpy.linalg.linalg
        from tests.support.residuals import calls_of_a_fit, plain_fit

        calls, original = [], np.linalg.solve
        np.linalg.solve = numpy.linalg.linalg.solve = lambda *arrays: calls.append(1) or original(*arrays)
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        ours = lambda: calls_of_a_fit(_extract_marlpike_impl, calls)
        plain = lambda: calls_of_a_fit(plain_fit, calls)
    """,
    "a helper of the square solve replaced after the first fit": """
        import numpy.linalg.linalg as linalg
        from tests.support.residuals import calls_of_a_fit, plain_fit, tick
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        calls, original = [], linalg.get_linalg_error_extobj

        def calls_after_the_first_fit(fit):
            fit(*tick())
            linalg.get_linalg_error_extobj = lambda callback: calls.append(1) or original(callback)
            try:
                return calls_of_a_fit(fit, calls)
            finally:
                linalg.get_linalg_error_extobj = original

        ours = lambda: calls_after_the_first_fit(_extract_marlpike_impl)
        plain = lambda: calls_after_the_first_fit(plain_fit)
    """,
    "the names of numpy.linalg read as a fit reads them": """
        import numpy as np
        from tests.support.residuals import plain_fit, tick
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        reads, real = [], np.linalg

        class Reads:
            def __getattr__(self, name):
                reads.append(name)
                return getattr(real, name)

        def names_read(fit):
            del reads[:]
            np.linalg = Reads()
            try:
                fit(*tick())
            finally:
                np.linalg = real
            return reads

        ours = lambda: names_read(_extract_marlpike_impl)
        plain = lambda: names_read(plain_fit)
    """,
    "numpy.asarray replaced after the first fit": """
        import numpy as np
        from tests.support.residuals import calls_of_a_fit, plain_fit, tick
        from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike_impl

        calls, original = [], np.asarray

        def conversions_after_the_first_fit(fit):
            fit(*tick(factors=1))
            np.asarray = lambda *args, **keywords: calls.append(1) or original(*args, **keywords)
            try:
                return calls_of_a_fit(fit, calls, factors=1)
            finally:
                np.asarray = original

        ours = lambda: conversions_after_the_first_fit(_extract_marlpike_impl)
        plain = lambda: conversions_after_the_first_fit(plain_fit)
    """,
}


def answers(source):
    printed = outcome(
        SHOW + textwrap.dedent(source) + "\nshow(ours)\nprint('--')\nshow(plain)\n", seconds=SECONDS
    )
    ours, _, plain = printed.partition("\n--\n")
    return ours, plain


@pytest.mark.parametrize("source", ROWS.values(), ids=ROWS.keys())
def test_answers_as_plain_python(source):
    ours, plain = answers(source)
    assert ours == plain
