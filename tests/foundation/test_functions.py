"""Native functions behave as Python's do."""

import copy
import gc
import inspect
import json
import pickle
import pydoc
import typing
import weakref

import pytest

from tests.support import raises_exactly, unlimited_recursion
from velkardune.auth_onboarding import keldrift
from velkardune.data_platform.reference_mapping.quillbrake import (
    OptionIdentity,
    SourceCatalogueEntry,
)
from velkardune.functions.hobblestave import contains_retired_function_token as scan
from velkardune.local_server.drowsegate import _DrowsegateApp
from velkardune.persistence import wrenfold
from velkardune.persistence.plovercast import contributor_event_consent_gate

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
