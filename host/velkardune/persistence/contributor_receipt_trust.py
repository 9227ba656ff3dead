"""Stand-in: reads JSON that must mean the same to every reader."""

import json

MAX_MANIFEST_BYTES = 64 * 1024


class ReceiptTrustValidationError(ValueError):
    """The bytes are not one unambiguous JSON object."""


def _without_duplicates(pairs):
    members = dict(pairs)
    if len(members) != len(pairs):
        raise ValueError("a key stands twice")
    return members


def _refuse_constant(name):
    raise ValueError(f"{name} is not a JSON number")


def strict_json_object(raw, *, maximum):
    if len(raw) > maximum:
        raise ReceiptTrustValidationError(f"more than {maximum} bytes")
    try:
        value = json.loads(
            raw.decode(), object_pairs_hook=_without_duplicates, parse_constant=_refuse_constant
        )
    except (RecursionError, ValueError) as error:
        raise ReceiptTrustValidationError(f"not strict JSON: {error}") from error
    if not isinstance(value, dict):
        raise ReceiptTrustValidationError("not a JSON object")
    return value
