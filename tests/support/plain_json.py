"""The canonical JSON of both forms in plain Python: the tests' oracle and the bench's baseline."""

import hashlib
import json


def identity(graph):
    """The graph identity: characters as themselves, NaN and infinities refused, digested."""
    text = json.dumps(
        graph, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False
    )
    return hashlib.sha256(text.encode()).hexdigest()


def ascii_text(payload):
    """The cached earnings text: everything outside ASCII escaped."""
    return json.dumps(payload, sort_keys=True, separators=(",", ":"))
