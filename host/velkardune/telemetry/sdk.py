"""Stand-in: a telemetry runtime that keeps the latest anomalies in memory."""

import collections
import enum
import threading
from dataclasses import dataclass


class Severity(enum.Enum):
    WARN = "warn"


@dataclass(frozen=True)
class CallSite:
    name: str
    description: str
    message_template: str
    value_unit: str
    severity_default: Severity
    file: str
    line: int
    tag_keys: tuple[str, ...]


@dataclass(frozen=True)
class AnomalyRecord:
    component: str
    call_site: CallSite
    severity: Severity
    epoch_ns: int
    value: float
    reason: str
    tags: dict[str, str]

    @property
    def message(self):
        return self.call_site.message_template.format_map(self.tags)


class TelemetryRuntime:
    """When the buffer is full, the oldest record makes room and `dropped_count` goes up."""

    def __init__(self, *, component, lanes, ring_capacity):
        self.component = component
        self.dropped_count = 0
        self._records = collections.deque(maxlen=lanes * ring_capacity)
        self._lock = threading.Lock()

    def register_call_site(self, **description):
        return CallSite(**description)

    def warn(self, call_site, value, *, epoch_ns, reason, tags, severity):
        record = AnomalyRecord(
            self.component, call_site, severity, epoch_ns, value, reason, dict(tags)
        )
        with self._lock:
            if len(self._records) == self._records.maxlen:
                self.dropped_count += 1
            self._records.append(record)
        return True

    def snapshot_anomalies(self):
        with self._lock:
            return tuple(self._records)

    def drain_anomalies(self):
        with self._lock:
            records = list(self._records)
            self._records.clear()
        return records
