"""Stand-in: the settings file and the data directory.

Both lie in ~/.velkardune unless the caller, or the setting `data_dir`, says otherwise.
"""

from pathlib import Path

import yaml

SETTINGS_FILENAME = "settings.yaml"

GENERAL_SETTINGS_KEYS = frozenset(
    {
        "contributor_receipt_trust_manifest_artifact",
        "contributor_receipt_trust_manifest_signature_artifact",
        "contributor_stats_api_url",
        "contributor_stats_vq_approval_artifact",
        "data_dir",
        "server_url",
        "signal_service_url",
    }
)


class SettingsError(ValueError):
    """The settings file cannot be read."""


def _home():
    return Path.home() / ".velkardune"


def _load_yaml_text(text):
    try:
        return yaml.safe_load(text)
    except yaml.YAMLError as error:
        # Only the place: the parser's own message quotes the file, which may hold secrets.
        mark = getattr(error, "problem_mark", None)
        place = f" at line {mark.line + 1}" if mark else ""
        raise SettingsError(f"invalid YAML in {SETTINGS_FILENAME}{place}") from None


def _settings_file(settings_path):
    return Path(settings_path or _home() / SETTINGS_FILENAME).expanduser()


def load_settings(settings_path=None, ensure=False):
    """Return the settings. A missing file is an error, unless `ensure` is to create it."""
    path = _settings_file(settings_path)
    try:
        if ensure and not path.exists():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.touch()
        settings = _load_yaml_text(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise SettingsError(f"cannot read {path}: {error}") from error
    if not isinstance(settings, dict | None):
        raise SettingsError(f"{path} must hold a mapping")
    return settings or {}


def _settings_value(name, settings_path=None):
    """Return one setting, or None. Without a file, nothing is set."""
    return (
        load_settings(settings_path).get(name) if _settings_file(settings_path).exists() else None
    )


def resolve_data_dir(data_dir=None, *, settings_path=None, ensure=False):
    path = Path(data_dir or _settings_value("data_dir", settings_path) or _home()).expanduser()
    if ensure:
        path.mkdir(parents=True, exist_ok=True)
    return path
