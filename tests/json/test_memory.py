"""The writer holds memory in proportion to what it writes: an encode of a long text maps at most
about twice what plain Python maps for the same text, and so fits wherever plain Python's does.
"""

import pytest

from tests.support import SANITIZED, run_python

# Each in a new interpreter, under a limit on its address space of 300 MB above what it maps
# before the encode: the peak it then reached, or the error that stopped it.
PEAK = """
    import resource, sys
    from tests.support.plain_json import ascii_text, identity
    from velkardune.persistence.wrenfold import graph_identity
    from velkardune.submissions.earnings import _cache_payload_json

    def mapped(field):
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024

    encode = {
        "ours identity": graph_identity,
        "plain identity": identity,
        "ours ascii": _cache_payload_json,
        "plain ascii": ascii_text,
    }[sys.argv[1]]
    document = {"k": sys.argv[2] * int(sys.argv[3])}
    before = mapped("VmSize")
    limit = before + 300_000_000
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        encode(document)
    except MemoryError:
        print("MemoryError")
    else:
        print(mapped("VmPeak") - before)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers map terabytes of shadow memory of their own")
@pytest.mark.parametrize("form", ["identity", "ascii"])
@pytest.mark.parametrize(
    "text, count",
    [("a", 40_000_000), ('ab"c\\d\n', 5_000_000), ("漢字", 5_000_000)],
    ids=["ASCII", "escapes", "CJK"],
)
def test_an_encode_maps_at_most_about_twice_what_plain_python_maps(form, text, count):
    plain = run_python(PEAK, f"plain {form}", text, count)
    ours = run_python(PEAK, f"ours {form}", text, count)
    assert plain != "MemoryError"
    assert ours != "MemoryError"
    assert int(ours) <= 2 * int(plain) + 8_000_000, (ours, plain)
