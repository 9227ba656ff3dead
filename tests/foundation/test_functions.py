"""Native functions behave as Python's do."""

import copy
import gc
import inspect
import json
import pickle
import pydoc
import types
import typing
import weakref

import pytest

from tests.support import Alias, raises_exactly, unlimited_recursion
from velkardune.auth_onboarding import keldrift
from velkardune.data_platform.reference_mapping.quillbrake import (
    OptionIdentity,
    SourceCatalogueEntry,
)
from velkardune.functions.hobblestave import contains_retired_function_token as scan
from velkardune.local_server.drowsegate import _DrowsegateApp
from velkardune.persistence import wrenfold
from velkardune.persistence.plovercast import contributor_event_consent_gate
from velkardune.submissions import earnings

guard = keldrift.vault_already_initialized_is_ready
SECRET = "bearer-secret"


@pytest.mark.parametrize(
    "function, arguments, keywords, message",
    [
        (scan, [SECRET] * 3, {}, "takes from 1 to 2 positional arguments but 3 were given"),
        (guard, [SECRET] * 3, {}, "takes 2 positional arguments but 3 were given"),
        (guard, [], {}, "missing 2 required positional arguments: 'target' and 'exc'"),
        (scan, [], {"valeu": SECRET}, "got an unexpected keyword argument 'valeu'"),
        (scan, [SECRET], {"depth": SECRET}, "got an unexpected keyword argument 'depth'"),
        (scan, [SECRET], {"\ud800": 1}, "got an unexpected keyword argument '\ud800'"),
        (scan, [SECRET], {"value": SECRET}, "got multiple values for argument 'value'"),
        (_DrowsegateApp._load, [1, 2], {}, "takes 1 positional argument but 2 were given"),
        (_DrowsegateApp._load, [], {}, "missing 1 required positional argument: 'self'"),
    ],
)
def test_an_argument_error_names_the_parameter_and_no_value(function, arguments, keywords, message):
    with raises_exactly(TypeError, f"{function.__qualname__}() {message}"):
        function(*arguments, **keywords)


def _verdicts(verdicts, *, passed, rejection_code):
    pass


def utc_from_epoch(value=None):
    pass


def prepare_source_event(
    *,
    context,
    event_type,
    source_record_id,
    occurred_at_utc,
    payload,
    semantic_revision,
    lineage=None,
):
    pass


@pytest.mark.parametrize(
    "reference, arguments, keywords",
    [
        (_verdicts, [1, 2], {}),
        (_verdicts, [1, 2], {"passed": 1}),
        (_verdicts, [1, 2], {"passed": 1, "rejection_code": 2}),
        (_verdicts, [1], {"passed": 1}),
        (_verdicts, [], {"passed": 1, "rejection_code": 2}),
        (prepare_source_event, [1], {"event_type": 1}),
        (utc_from_epoch, [1, 2], {}),
        (utc_from_epoch, [1, 2, 3], {}),
    ],
)
def test_an_argument_error_is_worded_as_the_interpreter_words_it(reference, arguments, keywords):
    with pytest.raises(TypeError) as expected:
        reference(*arguments, **keywords)
    with raises_exactly(TypeError, str(expected.value)):
        getattr(wrenfold, reference.__name__)(*arguments, **keywords)


TOKEN = "rotation_abcdef"
SNAPSHOT = earnings.EarningsSnapshot(None, None, None, None, (), None, None, 1000.0)


def contains_retired_function_token(value, _depth=0):
    return scan(value, _depth)


def is_stale(self, *, now, stale_after_seconds=earnings.DEFAULT_STALE_AFTER_SECONDS):
    return type(self).is_stale(self, now=now, stale_after_seconds=stale_after_seconds)


is_stale.__qualname__ = "EarningsSnapshot.is_stale"


def _numeric_mapping(value, *, field):
    return wrenfold._numeric_mapping(value, field=field)


class Shown(str):
    """A keyword that compares as its text, whose text form is another."""

    def __str__(self):
        return "shown"


class Refusing(str):
    """A keyword whose comparison raises."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        raise LookupError(f"compared with {other}")


def outcome(function, arguments, keywords):
    try:
        return "returned", function(*arguments, **keywords)
    except Exception as error:
        return type(error), str(error)


@pytest.mark.parametrize(
    "reference, ours, arguments, keywords",
    [
        (contains_retired_function_token, scan, [], {Alias("anything", "value"): TOKEN}),
        (contains_retired_function_token, scan, [], {Alias("both", "value", "_depth"): TOKEN}),
        (contains_retired_function_token, scan, [TOKEN], {Alias("anything", "value"): 1}),
        (contains_retired_function_token, scan, [TOKEN], {Alias("anything"): 1}),
        (contains_retired_function_token, scan, [], {Shown("value"): TOKEN}),
        (contains_retired_function_token, scan, [TOKEN], {Shown("value"): 1}),
        (contains_retired_function_token, scan, [TOKEN], {Shown("depth"): 1}),
        (contains_retired_function_token, scan, [TOKEN], {Refusing("_depth"): 1}),
        (contains_retired_function_token, scan, [TOKEN], {"_depth": 1, Refusing("x"): 1}),
        (contains_retired_function_token, scan, [TOKEN], {"bogus": 1, Refusing("x"): 1}),
        (contains_retired_function_token, scan, [TOKEN], {1: 1}),
        (
            types.MethodType(is_stale, SNAPSHOT),
            SNAPSHOT.is_stale,
            [],
            {Alias("n", "now", "stale_after_seconds"): 2000.0},
        ),
        (
            types.MethodType(is_stale, SNAPSHOT),
            SNAPSHOT.is_stale,
            [],
            {Alias("s", "stale_after_seconds"): 2000.0, Alias("n", "now"): 2500.0},
        ),
        (types.MethodType(is_stale, SNAPSHOT), SNAPSHOT.is_stale, [], {Alias("s", "self"): 1}),
        (_numeric_mapping, wrenfold._numeric_mapping, [{"a": 1}], {Alias("f", "field"): "f"}),
        (_numeric_mapping, wrenfold._numeric_mapping, [{"a": 1}], {Refusing("f"): "f"}),
    ],
)
def test_a_keyword_names_the_parameter_that_the_interpreter_would_match(
    reference, ours, arguments, keywords
):
    assert outcome(ours, arguments, keywords) == outcome(reference, arguments, keywords)


def test_keywords_may_come_in_any_order_and_be_made_at_run_time():
    class Name(str):
        pass

    assert scan(**{Name("_depth"): 1, "".join(["val", "ue"]): "rotation_abcdef"})


def test_a_function_describes_itself():
    line = "Return whether a retired token stands anywhere in a JSON-like value, keys included."
    assert scan.__doc__ == line
    assert scan.__annotations__ == {"value": "object", "_depth": "int", "return": "bool"}
    assert typing.get_type_hints(guard)["target"] is typing.Any
    assert str(inspect.signature(scan)) == "(value: 'object', _depth: 'int' = 0) -> 'bool'"
    assert str(inspect.signature(_DrowsegateApp)) == "(app_factory)"
    assert str(inspect.signature(_DrowsegateApp(None))) == "(scope, receive, send)"
    functions = pydoc.plain(pydoc.render_doc(keldrift)).partition("FUNCTIONS")[2]
    assert "vault_already_initialized_is_ready(target: 'Any', exc: 'BaseException')" in functions


@pytest.mark.parametrize("function", [scan, _DrowsegateApp._load])
def test_a_function_is_pickled_and_copied_by_reference(function):
    assert pickle.loads(pickle.dumps(function)) is copy.deepcopy(function) is function
    assert weakref.ref(function)() is function


def test_native_functions_that_call_each_other_for_ever_raise():
    app = _DrowsegateApp(None)
    app._app_factory = app._load
    with unlimited_recursion(), pytest.raises(RecursionError):
        app._load()


def test_a_closure_shows_the_collector_what_it_keeps(tmp_path):
    class DataDir(str):
        pass

    class Marker:
        pass

    approval = dict(event_protocol_version=2, approved_at_utc="2024-01-01T00:00:00Z", approved=True)
    (tmp_path / "vq-consent-approval.json").write_text(json.dumps(approval))
    data_dir = DataDir(tmp_path)
    data_dir.marker = Marker()
    gone = weakref.ref(data_dir.marker)
    data_dir.opted_out = contributor_event_consent_gate(data_dir)._opted_out
    assert data_dir.opted_out() is False

    del data_dir
    gc.collect()
    assert gone() is None


def test_class_methods_and_properties_bind_as_python_would():
    class Entry(SourceCatalogueEntry):
        pass

    assert str(inspect.signature(Entry.from_mapping)).startswith("(row: 'Mapping[str, Any]')")
    assert Entry.from_mapping.__self__ is Entry
    assert isinstance(OptionIdentity.identity_key, property)
    assert OptionIdentity.identity_key.__doc__ is OptionIdentity.identity_key.fget.__doc__
