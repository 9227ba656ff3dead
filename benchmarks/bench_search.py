import itertools
import math
import os
import random
import tempfile
from functools import partial
from pathlib import Path

from benchmarks import Case
from tests.support import plain_operators
from velkardune.config import dovetack
from velkardune.search_templates import _fennickdew, tansywhorl


def random_graph(size, rng):
    """A tree of `size` nodes, in which a rotation has one to three children."""
    if size == 1:
        return {"type": "feature", "node": f"feature_{rng.randrange(100)}"}
    cuts = sorted(rng.sample(range(1, size - 1), min(size - 2, rng.randrange(3))))
    return {
        "type": "rotation",
        "node": "rolling_mean",
        "params": {"window": rng.randrange(2, 60)},
        "children": [random_graph(b - a, rng) for a, b in zip([0, *cuts], [*cuts, size - 1])],
    }


def in_turn(operator, population):
    """Return an action that applies `operator` to the next member of the population."""
    members, rng = itertools.cycle(population), random.Random(1)
    return lambda: operator(*next(members), rng)


def operator_cases():
    rng = random.Random(0)
    graphs = [random_graph(60, rng) for _ in range(20)]
    replacements = [random_graph(5, rng) for _ in range(10)]
    populations = {
        "crossover": list(zip(graphs, reversed(graphs))),
        "point_mutation": [(graph, replacements) for graph in graphs],
        "subtree_mutation": [(graph, replacements) for graph in graphs],
        "hoist_mutation": [(graph,) for graph in graphs],
    }
    targets = {"crossover": 15, "point_mutation": 15, "subtree_mutation": 15, "hoist_mutation": 8}
    for name, population in populations.items():
        yield Case(
            f"{name}, 60 nodes",
            in_turn(getattr(tansywhorl, name), population),
            in_turn(getattr(plain_operators, name), population),
            target=targets[name],
        )


def resident_bytes():
    with open(f"/proc/{os.getpid()}/status", encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024


def available_bytes():
    with open("/proc/meminfo", encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024


SETTINGS = """\
n_jobs: 8
batch_size: 40
borrowlume: below_normal
process_worker_memory_gib: 2.5
operator_rates:
  crossover: 0.6
  hoist_mutation: 0
"""


def load_settings(path):
    """What a user would do instead of `load_dovetack`: read the YAML and check its keys."""
    payload = dovetack._load_yaml_text(Path(path).read_text(encoding="utf-8")) or {}
    if not isinstance(payload, dict) or set(payload) - dovetack._TOP_LEVEL_KEYS:
        raise ValueError(path)
    return {**dovetack.default_dovetack().__dict__, **payload}


BORROWLUME_CHOICES = dovetack.BORROWLUME_CHOICES


def validate_borrowlume(value):
    if isinstance(value, str) and value in BORROWLUME_CHOICES:
        return value
    raise ValueError(value)


def operator_rates(table):
    rates = dict(dovetack.DEFAULT_OPERATOR_RATES)
    if {str(name) for name in table} - rates.keys():
        raise ValueError(table)
    for name, rate in table.items():
        if isinstance(rate, bool) or not isinstance(rate, (int, float)) or not 0 <= rate < math.inf:
            raise ValueError(name)
        rates[name] = float(rate)
    if sum(rates.values()) <= 0:
        raise ValueError(table)
    return rates


def cases():
    yield from operator_cases()
    yield Case(
        "resident memory",
        _fennickdew.process_rss_bytes,
        resident_bytes,
        target=1.2,
        agree=partial(math.isclose, rel_tol=0.1),
    )
    yield Case(
        "available memory",
        _fennickdew.available_memory_bytes,
        available_bytes,
        target=1.2,
        agree=partial(math.isclose, rel_tol=0.1),
    )
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory, "settings.yaml")
        path.write_text(SETTINGS, encoding="utf-8")
        yield Case(
            "settings file",
            partial(dovetack.load_dovetack, path),
            partial(load_settings, path),
            agree=lambda ours, theirs: ours.batch_size == theirs["batch_size"] == 40,
        )
    table = dict.fromkeys(dovetack.DEFAULT_OPERATOR_RATES, 1)
    yield Case(
        "operator rates", partial(dovetack._operator_rates, table), partial(operator_rates, table)
    )
    yield Case(
        "worker priority profile",
        partial(dovetack.validate_borrowlume, "idle"),
        partial(validate_borrowlume, "idle"),
    )
