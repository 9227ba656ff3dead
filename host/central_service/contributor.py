"""A made-up contributor, with everything in the data directory that a real one would have."""

import base64
import contextlib
import json
import os
import secrets
import tempfile
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from unittest import mock

import yaml

from central_service.server import serve
from velkardune.agent_onboarding import write_wallet_key
from velkardune.auth import AuthManager, public_bytes
from velkardune.config.settings import SETTINGS_FILENAME
from velkardune.persistence.contributor_event_consent import EVENT_PROTOCOL_VERSION
from velkardune.persistence.contributor_events import prepare_contributor_event
from velkardune.persistence.outbox.trust import ROOT_KEY_FILENAME

APPROVAL_FILENAME = "vq-consent-approval.json"
APPROVED_AT_UTC = "2024-01-01T00:00:00Z"


@dataclass(frozen=True)
class Contributor:
    data_dir: str
    server_url: str
    private_key: str = field(repr=False)

    @property
    def settings_path(self):
        return str(Path(self.data_dir, SETTINGS_FILENAME))

    @property
    def wallet_address(self):
        return self.auth().get_wallet_address()

    def auth(self):
        return AuthManager(self.private_key, self.server_url)

    def write_settings(self, **more):
        """Replace the settings file in one step, as a running uploader may be reading it."""
        settings = {"data_dir": self.data_dir, "server_url": self.server_url, **more}
        draft = Path(self.data_dir, "settings.draft")
        draft.write_text(yaml.safe_dump(settings))
        draft.replace(self.settings_path)

    def made_up_events(self, count, *, padding=200):
        """Return new prepared events, each some 200 bytes larger than `padding`."""
        identity = {"wallet_address": self.wallet_address, "instance_id": "made-up"}
        return [
            prepare_contributor_event(
                metadata={"event_id": str(uuid.uuid4()), **identity},
                payload={"note": 'é "✓" \\ \n', "padding": secrets.token_hex(padding // 2)},
            )
            for _ in range(count)
        ]


def make_contributor(data_dir, service):
    """Fill `data_dir` for a new contributor who has approved uploads and trusts `service`.

    The default settings file, below HOME, can still name another service: see `sandbox`.
    """
    directory = Path(data_dir)
    directory.mkdir(parents=True, exist_ok=True)
    approval = {
        "event_protocol_version": EVENT_PROTOCOL_VERSION,
        "approved": True,
        "approved_at_utc": APPROVED_AT_UTC,
    }
    manifest, signature = service.signed_manifest()
    files = {
        APPROVAL_FILENAME: json.dumps(approval).encode(),
        ROOT_KEY_FILENAME: public_bytes(service.root_key).hex().encode(),
        "contributor-receipt-trust-manifest.json": manifest,
        "contributor-receipt-trust-manifest.sig.b64url": base64.urlsafe_b64encode(signature),
    }
    for name, content in files.items():
        (directory / name).write_bytes(content)

    contributor = Contributor(str(directory), service.url, f"0x{secrets.token_hex(32)}")
    write_wallet_key(directory, contributor.private_key)
    contributor.write_settings()
    return contributor


@contextlib.contextmanager
def sandbox():
    """Yield a running service and its contributor, with HOME a directory that goes afterwards."""
    with tempfile.TemporaryDirectory() as home, mock.patch.dict(os.environ, HOME=home):
        with serve() as service:
            yield service, make_contributor(Path(home, ".velkardune"), service)
