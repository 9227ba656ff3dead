"""The canonical writer against the standard `json` module, where its shortcuts could go wrong.

Texts are written sixteen characters at a time, a short text as pieces read from its two ends,
and a character at a time at the tail, so every special character is tried at every place in and
around those pieces. Three callers reach the writer: the graph identity (characters as themselves), the cached
earnings payload (everything outside ASCII escaped) and the upload body (envelope bytes).
"""

import hashlib
import json
import math
from types import SimpleNamespace

import pytest

from tests.support.plain_json import ascii_text, identity
from velkardune.persistence.plovercast import ContributorEventUploadError
from velkardune.persistence.plovercast import encode_contributor_event_request as encode
from velkardune.persistence.wrenfold import graph_identity
from velkardune.submissions.earnings import _cache_payload_json as ascii_payload

CONTROLS = [chr(code) for code in range(0x20)]
SPECIALS = CONTROLS + ['"', "\\", "\x7f", "é", "\u2028", "\uffff", "\U0001f600"]
LONE_SURROGATES = ["\ud800", "\udfff"]
LENGTHS = range(1, 52)  # The byte path, both short pieces, blocks, and a tail after blocks.


def outcome(function, value):
    try:
        return function(value)
    except Exception as error:
        return type(error), str(error)


def stored(envelope):
    digest = hashlib.sha256(envelope).hexdigest()
    return SimpleNamespace(final_envelope_bytes=envelope, final_envelope_sha256=digest)


def standard_body(envelopes):
    entries = [
        {
            "final_envelope_bytes": envelope.decode(),
            "final_envelope_sha256": event.final_envelope_sha256,
        }
        for envelope, event in zip(envelopes, map(stored, envelopes))
    ]
    return json.dumps({"events": entries}, separators=(",", ":"), ensure_ascii=False).encode()


def assert_written_as_json_writes(texts):
    """Each text as a key and as a value, in all three writers."""
    document = {"texts": texts, "keys": dict.fromkeys(texts, 0)}
    assert outcome(graph_identity, document) == outcome(identity, document)
    assert ascii_payload(document) == ascii_text(document)
    if not any(surrogate in text for text in texts for surrogate in LONE_SURROGATES):
        envelopes = [text.encode() for text in texts]
        assert encode([stored(envelope) for envelope in envelopes]) == standard_body(envelopes)


@pytest.mark.parametrize("special", SPECIALS + LONE_SURROGATES, ids=ascii)
def test_a_special_character_at_every_place_of_a_text(special):
    for length in LENGTHS:
        texts = ["a" * place + special + "b" * (length - place - 1) for place in range(length)]
        assert_written_as_json_writes(texts)


# Blocks full of escapes, and blocks that mix controls with quotes, from every starting offset.
DENSE = [
    '"' * 40,
    '\\"' * 30,
    "".join(CONTROLS) * 2,
    'ab"\n\\c\x00"d\x1f' * 6,
    '"\t' + "x" * 13 + '\\"' + "é" * 9 + "\U0001f600\u2028" * 5,
]


@pytest.mark.parametrize("dense", DENSE, ids=range(len(DENSE)))
def test_texts_dense_with_escapes_from_every_offset(dense):
    assert_written_as_json_writes(["x" * offset + dense for offset in range(17)])


def test_texts_that_grow_six_times_over_as_they_are_escaped():
    assert_written_as_json_writes(["\x01" * 25_000, '"' * 40_000, "\x1f\\" * 9])
    # Long texts of wide characters, which the ASCII form counts before it writes them.
    assert_written_as_json_writes(['漢"\x01é\x7f' * 1500, '漢\U0001f600"\x01é' * 1000])
    # Envelopes that escape far more than the usual share: the body outgrows the room it took.
    envelopes = [b'"\\' * 300] * 128
    assert encode([stored(envelope) for envelope in envelopes]) == standard_body(envelopes)


@pytest.mark.parametrize(
    "damage", [b"\xff", b"\x80", b"\xc3(", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x9c"]
)
def test_an_envelope_damaged_anywhere_in_its_blocks_is_refused_as_decoding_refuses_it(damage):
    for place in range(90):
        envelope = b"a" * place + damage + b"b" * (89 - place)
        with pytest.raises(ContributorEventUploadError) as refusal:
            encode([stored(envelope)])
        with pytest.raises(UnicodeDecodeError) as decoding:
            envelope.decode()
        assert str(refusal.value.__cause__) == str(decoding.value), place


SUBNORMAL = 5e-324
SMALLEST_NORMAL = 2.2250738585072014e-308
NUMBERS = [
    2**63 - 1,
    2**63,
    -(2**63),
    -(2**63) - 1,
    10**400,
    True,
    SUBNORMAL,
    -SUBNORMAL,
    math.nextafter(SMALLEST_NORMAL, 0),
    SMALLEST_NORMAL,
    1e-310,
    -0.0,
    0.1 + 0.2,
    1e-4,
    math.nextafter(1e-4, 0),
    1e16,
    math.nextafter(1e16, 0),
    1.7976931348623157e308,
    math.nan,
    math.inf,
    -math.inf,
]


@pytest.mark.parametrize("number", NUMBERS, ids=repr)
def test_numbers_are_spelt_as_json_spells_them(number):
    document = {"n": number, "list": [number, -number, [number]]}
    assert outcome(graph_identity, document) == outcome(identity, document)
    assert ascii_payload(document) == ascii_text(document)


def test_keys_in_any_order_sort_as_their_code_points():
    # Keys that share their first byte, or all of a shorter key, on both sides of the point
    # where a few keys are sorted by insertion and more by the general sort.
    pool = ["", "a", "ab", "a\0", "a\x7f", "aé", "b", "é", "\uffff", "\U00010000", "zz", "z\0"]
    pool += [f"k{number}" for number in range(30)]
    for count in (2, 5, 15, 16, 17, 40):
        keys = pool[:count]
        for order in (keys, keys[::-1], keys[1::2] + keys[::2]):
            document = {key: [key] for key in order}
            assert outcome(graph_identity, document) == outcome(identity, document)
            assert ascii_payload(document) == ascii_text(document)


def test_a_graph_with_the_same_keys_in_every_node_and_inserted_out_of_order():
    nodes = [
        {"parameters": {"window": n, "decay": n / 7}, "inputs": [f"n{n // 2}"], "id": f"n{n}"}
        for n in range(200)
    ]
    graph = {"output": "n199", "nodes": nodes, "edges": {f"n{n}": n for n in range(199, -1, -1)}}
    assert graph_identity(graph) == identity(graph)
    assert ascii_payload(graph) == ascii_text(graph)


def test_objects_in_a_row_whose_keys_change_from_one_to_the_next():
    # Objects at one depth, each of whose keys are mostly those of the one before it, the very
    # same objects: in another order, one replaced, one fewer or more, some spelled with escapes,
    # too many, or too long to spell in a small space.
    keys = ["id", "function", "inputs", "parameters"]
    kinds = [
        keys,
        keys[::-1],
        keys[1:] + keys[:1],
        keys[:3] + ["output"],
        keys[:3],
        keys + ["zeta"],
        ['"q', "a\\b", "\x01", "é", "\U0001f600"],
        [f"k{number}" for number in range(17)],
        ["k" * 70 + str(number) for number in range(4)],
    ]
    order = [kind for kind in kinds for _ in range(2)] + kinds[::-1]
    rows = [{key: [place, key] for place, key in enumerate(kind)} for kind in order]
    document = {"rows": rows, "nested": [{"row": row, "again": [row]} for row in rows]}
    assert outcome(graph_identity, document) == outcome(identity, document)
    assert ascii_payload(document) == ascii_text(document)
