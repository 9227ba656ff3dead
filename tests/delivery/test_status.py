"""Reading back the status of uploaded ranges."""

import inspect
import threading
from types import SimpleNamespace

import pytest

from tests.delivery.rig import EPOCH, NOW, STATUS_URL, at, in_turn
from tests.support import assert_keeps_no_memory, raising
from velkardune.persistence import contributor_stats_outbox as outbox
from velkardune.persistence.plovercast import ContributorUploaderLeaseLost as LeaseLost

PENDING, RESOLVER, FINISH = (
    "pending_status_attempts",
    "DeliveryStatusRangeResolver",
    "finish_status_attempt",
)


def attempt(start):
    lease = dict(lease_epoch=EPOCH, lease_owner_id="claimant", data_directory_id="claimed in")
    numbers = dict(sequence_start=start, sequence_end=start + 9, attempt_count=3)
    return SimpleNamespace(attempt_id=start, instance_id="instance", **lease, **numbers)


def through(confirmed, reason=None):
    return SimpleNamespace(confirmed_through=confirmed, blocked_reason=reason)


def resolve(rig, *outcomes, resolver=lambda given, **root: given.fetch_status(**root)):
    """Resolve an attempt for each outcome. The read of attempt n, from 10n on, gives outcome n."""

    def make_resolver(**given):
        return SimpleNamespace(resolve=lambda **root: resolver(SimpleNamespace(**given), **root))

    rig.answers[PENDING] = in_turn([attempt(10 * n) for n in range(len(outcomes))])
    rig.answers[RESOLVER] = make_resolver
    rig.answers.setdefault(
        "get_status", lambda url, sequence_start, **_: in_turn(outcomes[sequence_start // 10])()
    )
    rig.uploader._renew_lease()
    return rig.uploader._resolve_pending_status_attempts(wallet="wallet", token="token", now=NOW)


def recorded(rig):
    fields = "complete", "retry_at_utc", "error_code"
    return [(each["batch"].attempt_id, *map(each.get, fields)) for each in rig.calls_of(FINISH)]


def test_each_attempt_is_recorded_in_order(rig):
    assert resolve(rig, through(9), through(18, "gap"), OSError(), through(50)) == (2, 1)
    assert recorded(rig) == [
        (0, True, None, None),
        (10, False, at(2), "gap"),
        (20, False, at(2), "OSError"),
        (30, True, None, None),
    ]
    assert rig.calls_of(PENDING) == [
        rig.owner | dict(lease_epoch=EPOCH, wallet_address="wallet", now_utc=at(100), limit=8)
    ]


def test_all_roots_are_read_at_once(rig):
    together = threading.Barrier(8, timeout=100)

    def get_status(url, **query):
        assert threading.current_thread().name.startswith("contributor-status-http2")
        together.wait()
        return through(query["sequence_end"])

    rig.answers["get_status"] = get_status
    assert resolve(rig, *[None] * 8) == (8, 0)


def test_what_the_resolver_is_given(rig):
    def resolver(given, **root):
        assert (given.repository, given.rejection_verifier) == (rig.store, "verifier")
        assert (given.wallet_address, given.instance_id) == ("wallet", "instance")
        in_transaction = rig.outbox.verify_rejected_status_item_in_transaction
        assert given.transaction_rejection_verifier is in_transaction
        assert str(inspect.signature(given.fetch_status)) == "(**request)"
        resolution = given.fetch_status(**root)
        rig.calls.clear()

        given.fetch_status(**root, instance_id="ignored")
        given.fetch_status(sequence_start=0, sequence_end=4)
        given.lease_fence()
        assert given.transaction_lease_fence("cursor", "sqlite") == "held"
        return resolution

    rig.uploader.rejection_verifier = "verifier"
    rig.answers["require_uploader_lease_epoch"] = in_turn("held")
    assert resolve(rig, through(9), resolver=resolver) == (1, 0)

    fence, read, required = "acquire_uploader_lease", "get_status", "require_uploader_lease_epoch"
    assert rig.names() == [fence, read, fence, required, FINISH]
    query = dict(token="token", instance_id="instance", sequence_start=0, sequence_end=4)
    assert rig.calls_of(read) == [{0: STATUS_URL} | query]
    claim = dict(data_directory_id="claimed in", owner_id="claimant", lease_epoch=EPOCH)
    assert rig.calls_of(required) == [
        {0: "cursor", "dialect": "sqlite", "now_utc": at(100)} | claim
    ]


@pytest.mark.parametrize(
    "ask, code",
    [(lambda f: f(sequence_start=0), "KeyError"), (lambda f: f(0, 9), "TypeError")],
)
def test_a_malformed_request_is_an_ordinary_failure(rig, ask, code):
    assert resolve(rig, None, resolver=lambda given, **_: ask(given.fetch_status)) == (0, 1)
    assert recorded(rig) == [(0, False, at(2), code)]


def test_without_a_lease_the_outbox_is_not_asked(rig):
    rig.keep_lease_for(0)
    assert resolve(rig, through(9)) == (0, 0)
    assert PENDING not in rig.names()


def test_a_read_that_finds_the_lease_lost_ends_the_lane(rig):
    assert resolve(rig, through(9), LeaseLost(), through(29)) == (1, 0)
    assert len(recorded(rig)) == 1


@pytest.mark.parametrize(
    "outcome, counts, records", [(through(9), (1, 0), 1), (OSError(), (0, 1), 0)]
)
def test_a_lease_lost_while_resolving_leaves_the_rest_pending(rig, outcome, counts, records):
    def resolver(given, **root):
        rig.keep_lease_for(0)
        return in_turn(outcome)()

    assert resolve(rig, None, None, resolver=resolver) == counts
    assert (len(recorded(rig)), len(rig.calls_of(RESOLVER))) == (records, 1)


@pytest.mark.parametrize(
    "kind",
    [
        outbox.ContributorEventIntegrityConflict,
        outbox.RejectionProofVerificationError,
        outbox.RejectionTrustManifestError,
        KeyboardInterrupt,
    ],
)
def test_a_fatal_error_passes_once_every_read_has_ended(rig, kind):
    with pytest.raises(kind):
        resolve(rig, through(9), kind(), through(29))
    assert (len(recorded(rig)), len(rig.calls_of("get_status"))) == (1, 3)
    assert not any(each.name.startswith("contributor-status") for each in threading.enumerate())


def test_a_failure_to_record_a_failure_passes(rig):
    rig.answers[FINISH] = raising(OSError())
    with pytest.raises(OSError):
        resolve(rig, through(9), through(19))
    assert recorded(rig) == [(0, True, None, None), (0, False, at(2), "OSError")]


def test_resolving_keeps_no_memory(rig):
    def resolve_anew():
        rig.calls.clear()
        rig.answers.pop("get_status", None)
        assert resolve(rig, through(9), OSError()) == (1, 1)

    assert_keeps_no_memory(resolve_anew, repeats=200)
