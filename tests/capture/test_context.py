import dataclasses
import pickle
from pathlib import PurePath

import pytest

from tests.capture.facts import CONTEXT, WALLET
from tests.support import assert_keeps_no_memory, raises_exactly
from velkardune.persistence.wrenfold import ContributorSourceContext as Context


@pytest.mark.parametrize(
    "fields", [(WALLET.upper(), " ", ""), (PurePath(WALLET), None, None), ("0x" + "09" * 20, 0, 1)]
)
def test_fields_are_judged_by_their_text_and_kept_as_given(fields):
    assert dataclasses.astuple(Context(*fields)) == fields


@pytest.mark.parametrize(
    "wallet",
    [None, WALLET + "a", "00" + WALLET[2:], "0xg" + WALLET[3:], WALLET[:-2] + "é"]
    + [WALLET[:-1] + last for last in ("", "\0", "\n", "\ud800", "１")],
)
def test_a_bad_wallet_is_refused_first(wallet):
    with raises_exactly(ValueError, "contributor capture requires a normalized wallet identity"):
        Context(wallet, "", "1")


def test_an_empty_instance_is_refused():
    with raises_exactly(ValueError, "contributor capture requires a stable instance identity"):
        dataclasses.replace(CONTEXT, instance_id="")


def test_the_context_is_a_frozen_slotted_record():
    fields = dict(wallet_address=WALLET, instance_id="instance-1", library_version="1.2.3")
    assert len({CONTEXT, Context(**fields), pickle.loads(pickle.dumps(CONTEXT))}) == 1
    assert Context.__slots__ == Context.__match_args__ == tuple(fields)
    assert Context.__annotations__ == dict.fromkeys(fields, "str")
    assert repr(CONTEXT).startswith(f"ContributorSourceContext(wallet_address='{WALLET}', ")
    assert not hasattr(CONTEXT, "__dict__")
    assert CONTEXT.__post_init__() is None
    with pytest.raises(dataclasses.FrozenInstanceError):
        CONTEXT.wallet_address = "0x"
    with pytest.raises(TypeError, match="'library_version'"):
        Context(WALLET, "instance-1")


def test_a_context_keeps_no_memory():
    assert_keeps_no_memory(lambda: Context(WALLET.lower(), [], []))
    assert_keeps_no_memory(lambda: Context(WALLET + "é" * 2, [], []), raises=ValueError)
