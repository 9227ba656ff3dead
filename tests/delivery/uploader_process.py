"""A host that runs the delivery runtime until its input closes, for `test_under_faults.py`."""

import functools
import os
import select
import sys
import time
from types import SimpleNamespace

from velkardune.agent_onboarding import _read_wallet_key
from velkardune.auth import AuthManager
from velkardune.local_server.store import make_store
from velkardune.persistence import plovercast


def main(data_dir, url):
    store = make_store(data_dir)
    store.query(
        f"""CREATE TEMPORARY TRIGGER note_stale_write AFTER UPDATE ON events
            WHEN (SELECT owner_id FROM uploader_lease) IS NOT '{os.getpid()}'
            BEGIN INSERT INTO stale_writes VALUES (OLD.state, NEW.state); END"""
    )
    plovercast.ContributorEventUploader = functools.partial(
        plovercast.ContributorEventUploader,
        owner_id=str(os.getpid()),
        clock=lambda: time.time() + store.query("SELECT seconds FROM time_skipped")[0][0],
        random_source=SimpleNamespace(uniform=min),  # Retry at once.
    )
    auth = AuthManager(_read_wallet_key(data_dir), url)
    runtime = plovercast.start_plovercast(data_dir=data_dir, auth_manager=auth, store=store)
    print("started", flush=True)
    while not select.select([sys.stdin], [], [], 0.1)[0]:
        runtime.check_health()
    runtime.stop(drain_timeout=60)


main(*sys.argv[1:])
