"""How `start_plovercast` puts the runtime together, and takes it apart when it cannot."""

import hashlib
import sqlite3
import threading
from types import SimpleNamespace

import pytest

from tests.delivery.rig import fails_with
from tests.support import raising
from tests.support.outbox import admit, stored_events, wait_until
from velkardune.persistence import plovercast
from velkardune.persistence.plovercast import start_plovercast

DATA_DIR = "~/.velkardune"


@pytest.fixture
def made_stores(monkeypatch):
    made, make_store = [], plovercast.make_store
    monkeypatch.setattr(
        plovercast, "make_store", lambda data_dir: made.append(make_store(data_dir)) or made[-1]
    )
    return made


def is_closed(store):
    try:
        return not store.query("SELECT 1")
    except sqlite3.ProgrammingError:
        return True


def our_threads():
    return [each for each in threading.enumerate() if each.name.startswith("velkardune-")]


def test_after_an_opt_out_nothing_is_made_or_asked(contributor, made_stores):
    contributor.write_settings(contributor_stats_upload_opt_out=True)
    untouchable = type("Untouchable", (), {"__getattr__": raising(SystemExit())})()
    assert start_plovercast(data_dir=DATA_DIR, auth_manager=untouchable) is None
    assert made_stores == []


@pytest.mark.parametrize(
    "setting, auth, base",
    [
        (" https://set.example/v1// ", dict(_server_url="https://other"), "https://set.example/v1"),
        ("", dict(_server_url="http://localhost:1/"), "http://localhost:1"),
        (None, {}, "https://stats.velkardune.invalid"),
    ],
)
def test_what_the_uploader_is_built_with(home, contributor, store, setting, auth, base):
    contributor.write_settings(contributor_stats_api_url=setting)
    (home / "link").symlink_to(store.data_dir)
    store.set_identity(SimpleNamespace(wallet_address="known"))
    store.migrate = raising(SystemExit())
    auth, transport = SimpleNamespace(get_wallet_address=raising(SystemExit()), **auth), object()

    runtime = start_plovercast(
        data_dir="~/link", auth_manager=auth, store=store, transport=transport
    )
    runtime.check_health()
    runtime.stop(drain_timeout=100)
    uploader = runtime.uploader_thread._uploader
    assert uploader.upload_url == f"{base}/contributors/stats/uploads"
    assert uploader.status_url == f"{base}/contributors/stats/status"
    assert uploader.data_directory_id == hashlib.sha256(bytes(store.data_dir.resolve())).hexdigest()
    assert uploader.transport is transport and not is_closed(store)

    with fails_with("receipt trust manifest refresh cannot be restarted after stop"):
        runtime.start()
    assert our_threads() == []


def test_a_runtime_with_its_own_store_checks_rejections_against_its_trust(service, contributor):
    runtime = start_plovercast(data_dir=DATA_DIR, auth_manager=contributor.auth())
    assert runtime.store.current_identity.wallet_address == contributor.wallet_address
    [rejected] = contributor.made_up_events(1)
    service.reject(rejected.event_id, "unwanted")
    admit(runtime.store, [rejected])
    wait_until(
        lambda: runtime.check_health() or stored_events(runtime.store)[0]["state"] == "rejected"
    )
    runtime.stop(drain_timeout=100)
    assert is_closed(runtime.store) and our_threads() == []


@pytest.mark.parametrize(
    "auth, message",
    [
        (dict(get_wallet_address="0xab"), "plovercast requires a wallet identity"),
        (dict(get_wallet_address=lambda: ""), "plovercast requires a wallet identity"),
        (
            dict(get_wallet_address=lambda: "0x" + "a" * 40, _server_url="http://stats.example"),
            "contributor event upload URL must use https outside loopback development",
        ),
    ],
)
def test_a_failed_build_closes_only_a_store_made_for_it(
    contributor, store, made_stores, auth, message
):
    for given in None, store:
        with fails_with(message):
            start_plovercast(data_dir=DATA_DIR, auth_manager=SimpleNamespace(**auth), store=given)
    assert [is_closed(each) for each in (*made_stores, store)] == [True, False]


@pytest.mark.parametrize(
    "owner, step",
    [
        (plovercast, "_initialize_rejection_trust"),
        (plovercast.ContributorEventUploaderThread, "start"),
    ],
)
def test_an_interrupted_start_leaves_nothing(contributor, made_stores, monkeypatch, owner, step):
    monkeypatch.setattr(owner, step, raising(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        start_plovercast(data_dir=DATA_DIR, auth_manager=contributor.auth())
    assert is_closed(made_stores[0]) and our_threads() == []
