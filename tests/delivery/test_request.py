import json
import random
from types import SimpleNamespace

import pytest
import zstandard
from hypothesis import example, given, strategies

from tests.delivery.rig import event, fails_with
from tests.support import assert_keeps_no_memory
from velkardune.persistence.plovercast import ContributorEventUploadError
from velkardune.persistence.plovercast import compress_contributor_event_request as compress
from velkardune.persistence.plovercast import encode_contributor_event_request as encode

LIMIT = 262144
FRAMING = 131  # Of a request with one envelope.
DIGEST = event(b"x").final_envelope_sha256


def stored(envelope, digest):
    return SimpleNamespace(final_envelope_bytes=envelope, final_envelope_sha256=digest)


@given(strategies.lists(strategies.text(), min_size=1, max_size=8))
@example(["".join(map(chr, range(0x300))) * 3 + "\u2028😀", ""])
@example(["x"] * 128)
@example(["x" * (LIMIT - FRAMING)])
def test_a_request_is_canonical_json_in_one_frame(texts):
    events = [event(text.encode()) for text in texts]
    entries = [vars(each) | {"final_envelope_bytes": text} for each, text in zip(events, texts)]
    expected = json.dumps({"events": entries}, separators=(",", ":"), ensure_ascii=False).encode()
    assert encode(iter(events)) == expected
    assert zstandard.decompress(compress(expected)) == expected


# Pieces that fall on every side of the blocks in which envelopes are checked and escaped.
PLAIN_PIECES = [b"a", b"0123456789abcdef", b"~\x7f", "é".encode(), "✓".encode(), "😀".encode()]
SPECIAL_PIECES = [b'"', b"\\", b"\n", b"\t", b"\b\f\r", b"\x00", b"\x1f", b"\x01"]
DAMAGED_PIECES = [
    b"\x80",
    b"\xc3",
    b"\xc0\x80",
    b"\xe0\x80\x80",
    b"\xed\xa0\x80",
    b"\xf4\x90\x80\x80",
]
DAMAGED_PIECES += [b"\xf0\x9f\x98", b"\xf5\x80\x80\x80", b"\xff", b"\xe2\x9c", b"\xc2\x7f"]


def random_envelope(rng, damaged):
    pieces = [rng.choice(PLAIN_PIECES) * rng.randrange(4) for _ in range(rng.randrange(12))]
    pieces += rng.choices(SPECIAL_PIECES, k=rng.randrange(6)) + [b"x" * rng.randrange(40)]
    rng.shuffle(pieces)
    if damaged:
        pieces.insert(rng.randrange(len(pieces) + 1), rng.choice(DAMAGED_PIECES))
    return b"".join(pieces)


def standard_outcome(envelopes):
    try:
        texts = [envelope.decode() for envelope in envelopes]
    except UnicodeDecodeError as error:
        return "is not UTF-8", str(error)
    entries = [
        vars(event(envelope)) | {"final_envelope_bytes": text}
        for envelope, text in zip(envelopes, texts)
    ]
    return json.dumps({"events": entries}, separators=(",", ":"), ensure_ascii=False).encode()


def our_outcome(envelopes):
    try:
        return encode([event(envelope) for envelope in envelopes])
    except ContributorEventUploadError as error:
        return str(error).removeprefix("stored final contributor envelope "), str(error.__cause__)


def test_envelopes_of_every_make_are_checked_and_written_as_the_standard_library_does():
    rng = random.Random(13)
    for _ in range(3000):
        damaged = rng.random() < 0.3
        envelopes = [random_envelope(rng, damaged and n == 0) for n in range(rng.randrange(1, 4))]
        assert our_outcome(envelopes) == standard_outcome(envelopes), envelopes


@pytest.mark.parametrize(
    "events, message",
    [
        ([], "must contain 1-128 events"),
        ([None] * 129, "must contain 1-128 events"),
        ([event(b"x" * LIMIT), event(b"x"), None], "exceeds 256 KiB of envelopes"),
        ([event(b"x" * LIMIT)], "exceeds 256 KiB uncompressed"),
        ([event(b"x" * (LIMIT - FRAMING - 1) + b"\n")], "exceeds 256 KiB uncompressed"),
    ],
)
def test_the_bounds_of_a_request(events, message):
    with fails_with(f"contributor event request {message}"):
        encode(events)


@pytest.mark.parametrize(
    "damaged, message",
    [
        (stored("x", DIGEST), "must be bytes"),
        (stored(bytearray(b"x"), DIGEST), "must be bytes"),
        (stored(b"\xc3\x28", DIGEST), "is not UTF-8"),
        (event("\ud800".encode(errors="surrogatepass")), "is not UTF-8"),
        (stored(b"x", DIGEST.upper()), "digest mismatch"),
        (stored(b"x", DIGEST.encode()), "digest mismatch"),
        (stored(b"x", "é" * 64), "digest mismatch"),
        (stored(b"x" * (LIMIT + 1), DIGEST), "digest mismatch"),
    ],
)
def test_a_damaged_envelope_is_refused(damaged, message):
    with fails_with(f"stored final contributor envelope {message}") as caught:
        encode([event(b"sound"), damaged])
    assert isinstance(caught.value.__cause__, UnicodeDecodeError) == ("UTF-8" in message)


@pytest.mark.parametrize(
    "body, message",
    [
        (b"", "body must be nonempty bytes"),
        ("text", "body must be nonempty bytes"),
        (bytes(LIMIT + 1), "exceeds 256 KiB uncompressed"),
        (random.Random(0).randbytes(LIMIT), "exceeds 256 KiB compressed"),
    ],
    ids=["empty", "text", "large", "incompressible"],
)
def test_the_bounds_of_compression(body, message):
    with fails_with(f"contributor event request {message}"):
        compress(body)


def test_encoding_keeps_no_memory():
    assert_keeps_no_memory(lambda: compress(encode([event("é ✓".encode())])))
    assert_keeps_no_memory(
        lambda: encode([event(bytes([255, 0]))]), raises=ContributorEventUploadError
    )
