"""Stand-in: library surface events, written to the standard `logging` without their secrets."""

import logging
import re

LIBRARY_SURFACE_SUCCESS_EVENTS = ("start", "success")

_LOGGER = logging.getLogger("velkardune.surface")
_LOGGER.addHandler(logging.NullHandler())

_SECRETS = re.compile(
    r"""
      (?P<label> \bbearer\s+ | (?:token|key|secret|password)["']?\s*[=:]\s*["']? )
      (?:bearer\s+)? [^\s"',;&]+
    | \b(?:0x)?[0-9a-f]{64}\b       # A bare wallet key.
    | (?<=://) [^/\s@]+ (?=@)       # The credentials in a URL.
    """,
    re.IGNORECASE | re.VERBOSE,
)


def _scrub(text):
    """Return `text` without the tokens and keys in it."""
    return _SECRETS.sub(lambda secret: f"{secret['label'] or ''}[redacted]", str(text))


def log_library_surface_event(
    service, status, *, sub_service, component, metadata, information="", logger=None, stacklevel=1
):
    logger = logger or _LOGGER
    level = logging.ERROR if status == "error" else logging.INFO
    if logger.isEnabledFor(level):
        words = [f"{service} [{sub_service}/{component}] {status}:", information]
        words += (f"{name}={value}" for name, value in metadata.items())
        # Native functions have no frames to skip: the next one up is already their caller's.
        stacklevel = min(stacklevel, 2)
        logger.log(level, "%s", _scrub(" ".join(filter(None, words))), stacklevel=stacklevel)


def log_library_surface_events(service, events, *, sub_service, component, metadata):
    for status in events:
        log_library_surface_event(
            service, status, sub_service=sub_service, component=component, metadata=metadata
        )
