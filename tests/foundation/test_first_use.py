"""Threads that race to the first use of a one-time definition all get the one that is kept."""

from tests.support import run_python

RACE = """
import gc, sys, threading, time
from velkardune.search_templates import tansywhorl

# Defining a type collects garbage; here each collection lets the other threads in, as a
# finaliser that waits would.
def let_others_in(phase, info):
    if phase == "start":
        time.sleep(0.001)

sys.setswitchinterval(1e-6)
gc.set_threshold(1)
gc.callbacks.append(let_others_in)
start, kinds = threading.Barrier(8), []

def first_use():
    start.wait()
    kinds.append(type(tansywhorl._walk_rotation_nodes(None)))

threads = [threading.Thread(target=first_use) for _ in range(8)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
gc.callbacks.clear()
handed_out = len(set(kinds))
del kinds
gc.collect()
alive = [kind for kind in gc.get_objects() if isinstance(kind, type) and kind.__name__ == "walker"]
print(handed_out, len(alive))
"""


def test_racing_threads_share_one_type_and_leak_none():
    assert run_python(RACE) == "1 1"
