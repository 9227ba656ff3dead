"""An uploader whose outbox, store and transport only take notes, for failures made to order."""

import hashlib
import sys
from datetime import datetime, timedelta, timezone
from types import SimpleNamespace

from tests.support import raises_exactly
from velkardune import persistence
from velkardune.persistence import contributor_stats_outbox as real_outbox
from velkardune.persistence import plovercast

NOW = datetime(2024, 1, 1, tzinfo=timezone.utc)
EPOCH = 7
UPLOAD_URL, STATUS_URL = "https://stats.example/uploads", "https://stats.example/status"


def at(seconds):
    """The time text of so many seconds after `NOW`."""
    return f"{NOW + timedelta(seconds=seconds):%Y-%m-%dT%H:%M:%S.%fZ}"


def fails_with(message):
    return raises_exactly(plovercast.ContributorEventUploadError, message)


def event(envelope):
    digest = hashlib.sha256(envelope).hexdigest()
    return SimpleNamespace(final_envelope_bytes=envelope, final_envelope_sha256=digest)


def batch(*events):
    events = events or (event(b"one"), event(b"two"))
    return SimpleNamespace(lease_epoch=EPOCH, attempt_count=3, events=events)


def in_turn(*outcomes):
    """Return a function that returns or raises each of `outcomes` in turn, the last for ever."""
    remaining = list(outcomes)

    def next_outcome(*arguments, **keywords):
        outcome = remaining.pop(0) if len(remaining) > 1 else remaining[0]
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome

    return next_outcome


class Notes:
    """Makes functions that note their calls. `answers` says what each then does."""

    def __init__(self):
        self.calls, self.answers = [], {}

    def function(self, name):
        def noted(*arguments, **keywords):
            self.calls.append((name, dict(enumerate(arguments)) | keywords))
            return self.answers[name](*arguments, **keywords) if name in self.answers else None

        return noted

    def object(self, *names, prefix="", **more):
        return SimpleNamespace(**{name: self.function(prefix + name) for name in names}, **more)

    def names(self):
        return [name for name, _ in self.calls]

    def calls_of(self, wanted):
        """The arguments of each call, under their positions and keywords."""
        return [arguments for name, arguments in self.calls if name == wanted]


class Rig(Notes):
    """The clock stands at 100 seconds after `NOW`, and every backoff is as long as it can be."""

    def __init__(self, monkeypatch):
        super().__init__()
        self.answers |= {
            "acquire_uploader_lease": in_turn(EPOCH),
            "original_wallet_lanes": in_turn([]),
            "pending_status_attempts": in_turn([]),
            "post_batch": in_turn({"items": []}),
        }
        members = vars(real_outbox).items()
        errors = {name: kind for name, kind in members if name.endswith(("Error", "Conflict"))}
        self.outbox = self.object(
            *(name for name, member in members if callable(member) and name not in errors), **errors
        )
        monkeypatch.setitem(sys.modules, real_outbox.__name__, self.outbox)
        # `import` of a package's module reads the package's attribute once it has one.
        monkeypatch.setattr(persistence, "contributor_stats_outbox", self.outbox)
        self.store = self.object("capture_uploader_health_state")
        self.uploader = self.make_uploader()

    def make_uploader(self, **changes):
        arguments = dict(
            repository=self.store,
            data_directory_id="directory",
            auth_provider=SimpleNamespace(get_token_for_wallet=lambda wallet: f"token of {wallet}"),
            upload_url=UPLOAD_URL,
            status_url=STATUS_URL,
            upload_enabled=lambda: True,
            transport=self.object("post_batch", "get_status", "close"),
            owner_id="owner",
            clock=lambda: NOW.timestamp() + 100,
            random_source=SimpleNamespace(uniform=max),
        )
        return plovercast.ContributorEventUploader(**arguments | changes)

    def keep_lease_for(self, renewals):
        """After that many renewals the lease is another owner's."""
        self.answers["acquire_uploader_lease"] = in_turn(*[EPOCH] * renewals, None)

    @property
    def owner(self):
        """The keywords by which the uploader names itself to the outbox."""
        return dict(repository=self.store, data_directory_id="directory", owner_id="owner")
