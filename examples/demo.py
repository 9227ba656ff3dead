"""A contributor's day in a few seconds: search, simulate, capture, deliver, and read the earnings.

The market, the contributor and the central service are all made up, and nothing is left behind.
"""

import contextlib
import itertools
import random
import sys
import time
from types import SimpleNamespace

import numpy as np

from central_service import EARNINGS, UPLOADS, Refuse, sandbox
from velkardune.cli.slatemere import render_slatemere
from velkardune.config.dovetack import load_dovetack
from velkardune.local_server.store import make_store
from velkardune.persistence import wrenfold
from velkardune.persistence.contributor_stats_outbox import admit_events, count_events_by_state
from velkardune.persistence.plovercast import start_plovercast
from velkardune.search_templates import tansywhorl
from velkardune.simulator_engine.options.settlement import settle_european_cash_options
from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike
from velkardune.submissions.earnings import read_earnings

ASSETS, GENERATIONS, ERA = 500, 4, 1
FEATURES = ["momentum", "value", "volume", "spread"]
FUNCTIONS = {"add": np.add, "subtract": np.subtract, "maximum": np.maximum}


def show(title, *lines):
    print(f"\n{title}", *(f"  {line}" for line in lines), sep="\n")


def made_up_market():
    """Return the features, and the part of the returns that three common factors do not explain."""
    noise = np.random.default_rng(7)
    features = {name: noise.normal(size=ASSETS) for name in FEATURES}
    loadings = noise.normal(size=(ASSETS, 3))
    edge = features["momentum"] + features["value"] - features["spread"]
    returns = loadings @ [0.02, -0.01, 0.01] + 0.002 * edge + 0.01 * noise.normal(size=ASSETS)
    model = SimpleNamespace(get_loading_matrix_at=lambda tick: loadings)
    residuals = _extract_marlpike(returns, model, 0)
    show("Residual returns", f"spread {returns.std():.4f}, less the factors {residuals.std():.4f}")
    return features, residuals


def random_graph(rng):
    children = [{"type": "feature", "node": name} for name in rng.sample(FEATURES, 2)]
    return {"type": "rotation", "node": rng.choice(list(FUNCTIONS)), "children": children}


def signal_of(graph, features):
    if graph["type"] == "feature":
        return features[graph["node"]]
    return FUNCTIONS[graph["node"]](*(signal_of(child, features) for child in graph["children"]))


def nodes_of(graph, depth=1):
    """Yield the name and the depth of every node."""
    yield graph["node"], depth
    for child in graph.get("children", ()):
        yield from nodes_of(child, depth + 1)


def offspring(parents, rates, rng):
    [operator] = rng.choices(list(rates), list(rates.values()))
    more = {"crossover": [rng.choice(parents)], "hoist_mutation": []}
    arguments = more.get(operator, [[random_graph(rng)]])
    return getattr(tansywhorl, operator)(rng.choice(parents), *arguments, rng)


def search(settings, features, residuals):
    """Breed graphs whose signal follows the residuals. Return (score, graph) pairs, best first."""
    rng, found = random.Random(7), {}
    population = [random_graph(rng) for _ in range(settings.batch_size)]
    show("Search")
    for generation in range(1, GENERATIONS + 1):
        for graph in population:
            signal = signal_of(graph, features)
            score = float(np.corrcoef(signal, residuals)[0, 1]) if signal.any() else 0.0
            found[wrenfold.graph_identity(graph)] = score, graph
        ranking = sorted(found.values(), key=lambda entry: -entry[0])
        print(f"  generation {generation}: {len(found)} graphs, best score {ranking[0][0]:.3f}")
        elite = [graph for _, graph in ranking[: int(len(population) * settings.elite_fraction)]]
        population = [offspring(elite, settings.operator_rates, rng) for _ in population]
    return ranking


def settle_options():
    terms = dict(underlying="INDEX", expiry="2024-03-01T08:00:00Z", strike=100)
    result = settle_european_cash_options(
        positions={"call-100": 3, "put-100": -2},
        contracts={f"{kind}-100": dict(terms, option_type=kind) for kind in ("call", "put")},
        underlying_settlement_marks={"2024-03-01T08:00:00Z": {"INDEX": 104.5}},
        bar_timestamps=["2024-02-29T08:00:00Z", "2024-03-01T08:00:00Z"],
    )
    cash = result.cash_settlement_by_contract
    show("Options settled at 104.5", *(f"{contract}: {cash[contract]:+z.2f}" for contract in cash))


def evaluation_events(context, score, graph, submitted):
    names, depths = zip(*nodes_of(graph))
    unknown = """per_column_statistics is_correlation is_pnl_mi agent_is_pnl_mi elapsed_seconds
        rejection_code failure_reason referenced_signal_ids signal_pool_name function_families
        feature_families""".split()
    return wrenfold.prepare_evaluation_bundle(
        context=context,
        evaluation_source_id=wrenfold.graph_identity(graph),
        product_type="signal",
        graph=graph,
        metaparameters={},
        stats={"quality_score": score},
        source="genetic",
        tree_depth=max(depths),
        rotation_families=[],
        era_number=ERA,
        pool_name="demo",
        spindlecote="made-up",
        passed=score > 0.2,
        submitted=submitted,
        functions=[name for name in names if name in FUNCTIONS],
        features=[name for name in names if name in FEATURES],
        **dict.fromkeys(unknown),
    )


def capture(contributor, ranking):
    """Return the events of every evaluation, and of the best graph's submission."""
    context = wrenfold.ContributorSourceContext(contributor.wallet_address, "demo", "0.1.0")
    events = []
    for place, (score, graph) in enumerate(ranking):
        events += evaluation_events(context, score, graph, submitted=place == 0)
    events += wrenfold.prepare_submission_status(
        context=context,
        evaluation_source_id=wrenfold.graph_identity(ranking[0][1]),
        submission_id="submission-1",
        simulation_id=None,
        status="signal_useful",
        transition_ordinal=1,
        prior_status="submitted",
        observed_at_utc=wrenfold.utc_from_epoch(),
        era_number=ERA,
        finalized=True,
    )
    return events


def show_progress(runtime, store, total):
    deadline, shown = time.monotonic() + 60, None
    while shown != {"delivered": total} and time.monotonic() < deadline:
        runtime.check_health()
        if (states := count_events_by_state(store)) != shown:
            print("  " + ", ".join(f"{count} {state}" for state, count in states.items()))
        shown = states
        time.sleep(0.05)


def deliver(service, contributor, events):
    show(f"Delivering {len(events)} events; the service refuses the first upload")
    service.fail(UPLOADS, [Refuse(503, retry_after=0.5)])
    with contextlib.closing(make_store(contributor.data_dir)) as store:
        store.migrate()
        with store.transaction() as cursor:
            admit_events(cursor, events)
        runtime = start_plovercast(data_dir=contributor.data_dir, auth_manager=contributor.auth())
        try:
            show_progress(runtime, store, len(events))
        finally:
            runtime.stop()
    if service.envelopes != {event.event_id: event.final_envelope_bytes for event in events}:
        sys.exit("Not every event arrived intact.")
    print("  every event arrived, byte for byte")


def show_screens(service, settings, ranking):
    live = read_earnings()
    show("Earnings", *render_slatemere(["earnings"], live | {"showRecords": True}))

    service.fail(EARNINGS, itertools.repeat(Refuse(503)))
    cached = read_earnings(now=time.time() + 20 * 60)
    status = {
        "algorithm": settings.default_algorithm,
        "signals_found": len(ranking),
        "signals_submitted": 1,
        "earnings": cached,
    }
    show(
        "Status, twenty minutes later, with the ledger down", *render_slatemere(["status"], status)
    )


def main():
    print("The market, the contributor and the central service of this demo are all made up.")
    with sandbox() as (service, contributor):
        contributor.write_settings(batch_size=40, elite_fraction=0.25)
        settings = load_dovetack()
        show("Settings", f"{settings.default_algorithm} search, batches of {settings.batch_size}")
        ranking = search(settings, *made_up_market())
        settle_options()
        deliver(service, contributor, capture(contributor, ranking))
        show_screens(service, settings, ranking)


if __name__ == "__main__":
    main()
