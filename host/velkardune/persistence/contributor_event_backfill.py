"""Stand-in: the worker that makes events of facts recorded before capture was switched on."""


def build_default_contributor_backfill_runners(*, repository, consent_gate):
    """This store records nothing but events, so it has no older facts to go through."""
    return ()


class ContributorEventBackfillWorker:
    """Calls each runner once, on the thread that starts it."""

    def __init__(self, runners):
        self._runners = runners
        self.shutdown_complete = False

    def start(self):
        self.shutdown_complete = False
        for run in self._runners:
            run()

    def stop(self, *, drain_timeout=5.0):
        self.shutdown_complete = True

    def check_health(self):
        """A runner that fails has already failed `start`."""
