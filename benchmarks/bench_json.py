"""The canonical writer on long texts, in both of its forms, against `json.dumps`.

The identity keeps characters as themselves and is digested; the cached earnings text escapes
everything outside ASCII. Each text is about five million characters.
"""

import random
from functools import partial

from benchmarks import Case
from tests.support.plain_json import ascii_text, identity
from velkardune.persistence.wrenfold import graph_identity
from velkardune.submissions.earnings import _cache_payload_json

SIZE = 5_000_000


def text_of(words, separators=" "):
    """About `SIZE` characters of the words, drawn at random, each followed by a separator."""
    draw = random.Random(7)
    pieces, size = [], 0
    while size < SIZE:
        piece = draw.choice(words) + draw.choice(separators)
        pieces.append(piece)
        size += len(piece)
    return "".join(pieces)


PROSE = "the of and to a in that it was he for on are with as his they be at one have this".split()
TEXTS = {
    "prose": text_of(PROSE, "      ,."),
    "dense with escapes": text_of(['say "', '"', "\\", "a\tb", "x\x01", "\r\n", "q"], ' "\n'),
    "with accents": text_of("été à la crème brûlée déjà naïve façade où".split()),
    "in CJK": text_of(["漢字", "文字", "日本語", "中文", "한국어", "テキスト"], "，。 "),
    "of astral characters": text_of(["😀", "🎉", "𝄞", "𠀋", "🚀a"], " "),
}


def cases():
    for name, text in TEXTS.items():
        document = {"text": text}
        yield Case(
            f"identity of 5 MB {name}",
            partial(graph_identity, document),
            partial(identity, document),
        )
        yield Case(
            f"ASCII text of 5 MB {name}",
            partial(_cache_payload_json, document),
            partial(ascii_text, document),
        )
