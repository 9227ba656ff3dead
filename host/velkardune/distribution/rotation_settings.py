"""Stand-in: the contributor's upload opt-out.

It counts whether it stands in the default settings file or in the data directory's own.
"""

from dataclasses import dataclass

from velkardune.config.settings import SETTINGS_FILENAME, _settings_value, resolve_data_dir

_OPT_OUT = "contributor_stats_upload_opt_out"

ROTATION_SETTINGS_KEYS = frozenset({_OPT_OUT})


@dataclass(frozen=True)
class RotationSettings:
    contributor_stats_upload_opt_out: bool = False


def load_rotation_settings(data_dir=None):
    files = (None, resolve_data_dir(data_dir) / SETTINGS_FILENAME)
    return RotationSettings(any(_settings_value(_OPT_OUT, file) for file in files))
