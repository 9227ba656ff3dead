"""Event capture.

Making an envelope and deriving a transition id are the host's work, not ours: on both sides the
same trivial functions stand in for them.
"""

import hashlib
import json
import math
import uuid
from collections.abc import Mapping
from dataclasses import astuple, dataclass
from datetime import datetime, timezone
from functools import partial
from unittest import mock

from benchmarks import Case
from velkardune.persistence import wrenfold

AT = "2024-05-01T12:00:00Z"
IDENTITY = "0x" + "ab" * 20, "instance-1", "1.2.3"
NAMESPACE = wrenfold._EVENT_ID_NAMESPACE
STATISTICS = list(wrenfold._stats_object(None))
KNOWN_STATISTICS = {*STATISTICS, "returns", "correlation", "liquidity_metrics", "custom_stats"}
TERMINAL = "accepted", "rejected", "failed", "cancelled"


def envelope(*, metadata, payload):
    return metadata, payload


def transition_id(
    *, wallet_address, instance_id, submission_id, transition_ordinal, prior_status, status
):
    return submission_id


@dataclass(frozen=True, slots=True)
class Context:
    wallet_address: str
    instance_id: str
    library_version: str

    def __post_init__(self):
        wallet = str(self.wallet_address).lower()
        if len(wallet) != 42 or wallet[:2] != "0x" or wallet[2:].strip("0123456789abcdef"):
            raise ValueError
        if not str(self.instance_id):
            raise ValueError


def source_id(*parts):
    return str(uuid.uuid5(NAMESPACE, "\x1f".join(map(str, parts))))


def graph_id(graph):
    text = json.dumps(
        graph, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False
    )
    return hashlib.sha256(text.encode()).hexdigest()


def event_time(seconds):
    return datetime.fromtimestamp(float(seconds), timezone.utc).isoformat().replace("+00:00", "Z")


def number(value):
    return value if value is not None and math.isfinite(value := float(value)) else None


def optional_text(value):
    return None if value in (None, "") else str(value)


def event(context, event_type, record_id, at, payload, revision, lineage=None):
    wallet = context.wallet_address.lower()
    metadata = {
        "event_id": source_id(wallet, context.instance_id, event_type, record_id, revision),
        "event_type": event_type,
        "event_schema_version": f"contributor_event.{event_type}.v2",
        "wallet_address": wallet,
        "instance_id": context.instance_id,
        "occurred_at_utc": at,
        "observed_at_utc": at,
        "source_record_type": wrenfold._SOURCE_RECORD_TYPE_BY_EVENT[event_type],
        "source_record_id": str(record_id),
        "taxonomy_version": wrenfold._TAXONOMY_VERSION,
        "status_vocabulary_version": wrenfold._STATUS_VOCABULARY_VERSION,
        "library_version": context.library_version or "unknown",
        "producer_version": wrenfold._PRODUCER_VERSION,
    }
    if lineage:
        metadata.update(lineage)
    return envelope(metadata=metadata, payload=payload)


def heartbeat(*, context, heartbeat_source_id, heartbeat_bucket_utc, **fact):
    payload = {
        "heartbeat_at_utc": heartbeat_bucket_utc,
        "worker_state": str(fact["worker_state"]),
        "restart_count": int(fact["restart_count"]),
        "uptime_seconds": min(max(0.0, float(fact["uptime_seconds"])), 31536000.0),
    }
    return event(
        context, "instance_heartbeat", heartbeat_source_id, heartbeat_bucket_utc, payload, "minute"
    )


def canonical_status(status):
    if status in TERMINAL or status in ("queued", "submitted", "pending"):
        return status
    if status.endswith(("_is_validating", "_os_validating")):
        return "pending"
    if status.endswith(("_is_passed", "_os_passed")):
        return "accepted"
    raise ValueError


def outcome(fact):
    stats, payment = fact["is_stats"], fact["payment"]
    if not isinstance(stats, Mapping) or not isinstance(payment, Mapping) or "is_sharpe" in stats:
        raise ValueError
    return {
        "useful": bool(fact["useful"]),
        "rejection_code": optional_text(fact["rejection_code"]),
        "is_stats": {
            "sharpe": number(stats.get("sharpe")),
            "annualized_returns": number(stats.get("annualized_returns", stats.get("returns"))),
            "turnover": number(stats.get("turnover")),
            "drawdown": number(stats.get("drawdown", stats.get("max_drawdown"))),
            "margin": number(stats.get("margin")),
        },
        "local_payment": {
            "asset": "USDC",
            "amount": float(payment["amount"]),
            "payment_reference": optional_text(payment.get("payment_reference")),
        },
    }


def finalized_status(*, context, submission_id, status, observed_at_utc, **fact):
    at, status = observed_at_utc, canonical_status(status)
    step = {
        "transition_ordinal": int(fact["transition_ordinal"]),
        "prior_status": canonical_status(fact["prior_status"]),
        "status": status,
    }
    transition = transition_id(
        wallet_address=context.wallet_address,
        instance_id=context.instance_id,
        submission_id=str(submission_id),
        **step,
    )
    lineage = {
        "evaluation_id": fact["evaluation_source_id"],
        "submission_id": str(submission_id),
        "era_number": int(fact["era_number"]),
        "simulation_id": str(fact["simulation_id"]),
    }
    payload = {"transition_id": transition, **step, "status_observed_at_utc": at, **outcome(fact)}
    linked = {**lineage, "transition_id": transition}
    first = event(
        context, "submission_status_changed", transition, at, payload, "transition", linked
    )
    if status not in TERMINAL:
        raise ValueError
    payload = {"status": status, "finalized_at_utc": at, **outcome(fact)}
    revision = f"final:{status}"
    return first, event(
        context, "submission_finalized", submission_id, at, payload, revision, lineage
    )


def completion_payload(fact, digest):
    stats, passed, code = fact["stats"], bool(fact["passed"]), optional_text(fact["rejection_code"])
    if not KNOWN_STATISTICS.issuperset(stats):
        raise ValueError
    verdict = {
        "verdict": "passed",
        "reason_code": code,
        "threshold_version": None,
        "passed": passed,
    }
    return {
        "product_type": fact["product_type"],
        "graph_id": digest,
        "graph": dict(fact["graph"]),
        "source": str(fact["source"]),
        "tree_depth": int(fact["tree_depth"]),
        "rotation_families": sorted(set(map(str, fact["rotation_families"]))),
        "metaparameters": dict(fact["metaparameters"]),
        "per_column_statistics": None,
        "detailed_verdicts": {},
        "signal_pool_name": str(fact["pool_name"]),
        "spindlecote": str(fact["spindlecote"]),
        "passed": passed,
        "submitted": bool(fact["submitted"]),
        "elapsed_seconds": max(0.0, float(fact["elapsed_seconds"] or 0.0)),
        "failure_classification": None,
        "rejection_code": code,
        "summary_statistics": {name: number(stats.get(name)) for name in STATISTICS},
        "liquidity_metrics": {},
        "is_correlation": number(fact["is_correlation"]),
        "agent_is_correlation": number(stats.get("agent_is_correlation")),
        "is_pnl_mi": number(fact["is_pnl_mi"]),
        "agent_is_pnl_mi": number(fact["agent_is_pnl_mi"]),
        "verdicts": [verdict],
    }


def taxonomy(entry):
    family, sub_family, family_id, sub_family_id = map(str, entry)
    family_id, sub_family_id = family_id.strip(), sub_family_id.strip()
    if not (0 < len(family_id.encode()) <= 256 and 0 < len(sub_family_id.encode()) <= 256):
        raise ValueError
    return family or "unclassified", sub_family or None, family_id, sub_family_id


def bundle(*, context, evaluation_source_id, occurred_at_utc, **fact):
    evaluation, at, digest = evaluation_source_id, occurred_at_utc, graph_id(fact["graph"])
    lineage = {"evaluation_id": evaluation, "era_number": int(fact["era_number"])}
    payload = completion_payload(fact, digest)
    events = [
        event(context, "signal_evaluation_completed", evaluation, at, payload, "terminal", lineage)
    ]
    for kind in "function", "feature":
        keys = [f"{kind}_{key}" for key in ("id", "family", "sub_family")]
        keys += [f"{kind}_family_id", f"{kind}_sub_family_id"]
        event_type, families = f"{kind}_usage", fact[f"{kind}_families"]
        for name in sorted(set(map(str, fact[f"{kind}s"]))):
            payload = dict(zip(keys, (name, *taxonomy(families[name]))))
            payload.update(display_label=name, product_type=fact["product_type"], graph_id=digest)
            if kind == "function":
                payload["rotation_family"] = payload["function_family"]
            usage = source_id(evaluation, kind, name)
            events.append(event(context, event_type, usage, at, payload, "relation", lineage))
    return tuple(events)


GRAPH = {
    "output": "n59",
    "nodes": [
        {"id": f"n{n}", "function": f"function_{n % 10}", "inputs": [f"n{n // 2}", f"n{n // 3}"]}
        | {"parameters": {"window": 5 + n, "decay": n / 7}}
        for n in range(60)
    ],
}
HEARTBEAT = dict(
    heartbeat_source_id="heartbeat-1",
    heartbeat_bucket_utc=AT,
    worker_state="running",
    restart_count=1,
    uptime_seconds=3600.5,
)
STATUS = dict(
    evaluation_source_id="evaluation-1",
    submission_id="submission-1",
    simulation_id="simulation-1",
    status="signal_os_passed",
    transition_ordinal=3,
    prior_status="signal_os_validating",
    observed_at_utc=AT,
    era_number=7,
    useful=True,
    rejection_code=None,
    is_stats=dict(sharpe=1.5, returns=0.12, turnover=0.3, drawdown=0.08, margin=0.001),
    payment=dict(amount=2.5, payment_reference="payment-1"),
    finalized=True,
)
FUNCTIONS = {f"function_{n}": ("Trend", "Momentum", "trend", "momentum") for n in range(10)}
FEATURES = {f"feature_{n}": ("Price", "Close", "price", "close") for n in range(10)}
EVALUATION = dict(
    evaluation_source_id="evaluation-1",
    product_type="signal",
    graph=GRAPH,
    metaparameters={"decay": 3},
    per_column_statistics=None,
    stats=dict.fromkeys(STATISTICS[:-1], 0.5),
    source="search",
    tree_depth=6,
    rotation_families=["Trend"],
    is_correlation=0.5,
    is_pnl_mi=0.5,
    agent_is_pnl_mi=0.2,
    era_number=7,
    pool_name="main",
    spindlecote="top500",
    passed=True,
    submitted=False,
    elapsed_seconds=1.5,
    rejection_code=None,
    failure_reason=None,
    referenced_signal_ids=None,
    signal_pool_name=None,
    functions=list(FUNCTIONS),
    features=list(FEATURES),
    function_families=FUNCTIONS,
    feature_families=FEATURES,
    occurred_at_utc=AT,
)


def case(name, ours, plain, /, *arguments, target=1, **keywords):
    return Case(
        name, partial(ours, *arguments, **keywords), partial(plain, *arguments, **keywords), target
    )


def cases():
    parts = *IDENTITY[:2], "instance_heartbeat", "heartbeat-1", "minute"
    yield case("source id of five parts", wrenfold.stable_source_id, source_id, *parts, target=9)
    yield case("identity of a 60-node graph", wrenfold.graph_identity, graph_id, GRAPH, target=7)
    yield case("event time", wrenfold.utc_from_epoch, event_time, 1714564800.25)
    yield case(
        "status mapping", wrenfold.canonical_submission_status, canonical_status, STATUS["status"]
    )
    yield Case(
        "context",
        partial(wrenfold.ContributorSourceContext, *IDENTITY),
        partial(Context, *IDENTITY),
        agree=lambda ours, plain: astuple(ours) == astuple(plain),
    )

    context = wrenfold.ContributorSourceContext(*IDENTITY)
    with mock.patch.multiple(
        wrenfold, prepare_contributor_event=envelope, derive_submission_transition_id=transition_id
    ):
        for name, ours, plain, fact, target in [
            ("bundle of 21 events", wrenfold.prepare_evaluation_bundle, bundle, EVALUATION, 5),
            ("heartbeat", wrenfold.prepare_instance_heartbeat, heartbeat, HEARTBEAT, 2),
            ("finalised status", wrenfold.prepare_submission_status, finalized_status, STATUS, 2),
        ]:
            yield case(f"{name}, no envelope", ours, plain, target=target, context=context, **fact)
