import logging

import pytest

from velkardune.config.settings import SettingsError, load_settings, resolve_data_dir
from velkardune.distribution.rotation_settings import load_rotation_settings
from velkardune.telemetry.logging_style import log_library_surface_event


@pytest.mark.parametrize(
    "detail, shown",
    [
        ("Authorization: Bearer abc.d-e f", "Authorization: Bearer [redacted] f"),
        ("token=Bearer abc&page=2", "token=[redacted]&page=2"),
        ("{'private_key': 'abc'}", "{'private_key': '[redacted]'}"),
        ("bad 0x" + "Ab" * 32, "bad [redacted]"),
        ("https://me:pw@host/x", "https://[redacted]@host/x"),
        ("wallet 0x" + "ab" * 20, "wallet 0x" + "ab" * 20),
    ],
)
def test_events_are_logged_without_secrets(caplog, detail, shown):
    log_library_surface_event("S", "error", sub_service="a", component="b", metadata={"d": detail})
    assert caplog.record_tuples == [
        ("velkardune.surface", logging.ERROR, f"S [a/b] error: d={shown}")
    ]


def test_reading_settings_creates_nothing(home):
    with pytest.raises(SettingsError, match="settings.yaml"):
        load_settings(ensure=False)
    assert resolve_data_dir(None, settings_path=None, ensure=False) == home / ".velkardune"
    assert list(home.iterdir()) == []


@pytest.mark.parametrize("text", [b"- a list", b"a: [", b"\xff", b"a: !!python/name:os.system"])
def test_a_bad_settings_file_is_named(tmp_path, text):
    (tmp_path / "settings.yaml").write_bytes(text)
    with pytest.raises(SettingsError, match="settings.yaml"):
        load_settings(tmp_path / "settings.yaml")


@pytest.mark.parametrize("in_data_dir", [True, False])
def test_an_opt_out_counts_in_either_settings_file(home, tmp_path, in_data_dir):
    assert not load_rotation_settings(tmp_path).contributor_stats_upload_opt_out
    directory = tmp_path if in_data_dir else resolve_data_dir(ensure=True)
    (directory / "settings.yaml").write_text("contributor_stats_upload_opt_out: true")
    assert load_rotation_settings(tmp_path).contributor_stats_upload_opt_out
