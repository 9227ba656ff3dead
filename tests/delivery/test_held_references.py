"""What Python code hands back to the delivery runtime is of no type until checked: each case
meets such a value and must end as a plain Python function of the same rule ends.
"""

import pytest

from tests.support import SHOW, outcome

PRELUDE = (
    SHOW
    + """
import base64

from velkardune.persistence import plovercast


class BytesPath:
    # A path whose `read_text` was replaced by one that reads bytes.
    name = "root.sig.b64url"

    def read_text(self, encoding):
        return base64.urlsafe_b64encode(bytes(range(64))).rstrip(b"=")


def plain_b64url_artifact(path, *, expected_bytes):
    def refusal(reason):
        return f"contributor receipt trust artifact {path.name}{reason}"

    try:
        text = path.read_text(encoding="ascii").strip()
        decoded = base64.urlsafe_b64decode(text + "=" * ((4 - len(text) % 4) % 4))
    except (OSError, ValueError) as error:
        raise plovercast.ContributorEventUploadError(refusal(" is unreadable")) from error
    if len(decoded) != expected_bytes:
        raise plovercast.ContributorEventUploadError(refusal(" has invalid length"))
    return decoded
"""
)

CASES = [
    pytest.param(
        "show(lambda: plovercast._strict_b64url_artifact(BytesPath(), expected_bytes=64))",
        "show(lambda: plain_b64url_artifact(BytesPath(), expected_bytes=64))",
        id="signature-text-read-as-bytes",
    ),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_a_plain_python_class(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)
