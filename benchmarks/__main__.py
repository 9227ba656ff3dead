"""Runs the benchmarks whose file names hold one of the given words, or all of them."""

import importlib
import sys
import time
from pathlib import Path

from benchmarks import Reading

ROUNDS = 15
ROUND_SECONDS = 0.02
ROW = "{:<58} {:>10} {:>10} {:>8} {:>7}{}"


def seconds_per_call(action, calls):
    started = time.perf_counter()
    for _ in range(calls):
        action()
    return (time.perf_counter() - started) / calls


def calls_per_round(action):
    calls = 1
    while seconds_per_call(action, calls) * calls < ROUND_SECONDS / 2:
        calls *= 2
    return calls


def best_times(*actions):
    """The best round of each action. They take turns, so that a busy machine slows all alike."""
    plan = [(action, calls_per_round(action)) for action in actions]
    rounds = [[seconds_per_call(*step) for step in plan] for _ in range(ROUNDS)]
    return map(min, zip(*rounds))


def duration(seconds):
    unit, scale = ("ms", 1e3) if seconds >= 1e-3 else ("µs", 1e6)
    return f"{seconds * scale:.2f} {unit}"


def row(name, case):
    if isinstance(case, Reading):
        return f"{name:<58} {case.value}"
    if not case.agree(case.ours(), case.baseline()):
        sys.exit(f"{name}: our result differs from the baseline's")
    ours, baseline = best_times(case.ours, case.baseline)
    ratio = baseline / ours
    figures = duration(ours), duration(baseline), f"{ratio:.1f}x", f"{case.target:g}x"
    return ROW.format(name, *figures, "" if ratio >= case.target else "  missed")


def show_progress(text):
    if sys.stderr.isatty():
        print(f"\r\033[K{text}", end="", file=sys.stderr, flush=True)
    elif text:
        print(text, file=sys.stderr, flush=True)


def main(words):
    files = sorted(Path(__file__).parent.glob("bench_*.py"))
    names = [file.stem.removeprefix("bench_") for file in files]
    chosen = [name for name in names if not words or any(word in name for word in words)]
    if not chosen:
        sys.exit(f"no such benchmark; there are: {', '.join(names)}")

    table = [ROW.format("", "ours", "baseline", "ratio", "target", "")]
    for number, name in enumerate(chosen, 1):
        show_progress(f"[{number}/{len(chosen)}] measuring {name}")
        for case in importlib.import_module(f"benchmarks.bench_{name}").cases():
            table.append(row(f"{name}: {case.name}", case))
    show_progress("")
    print("\n".join(table))


main(sys.argv[1:])
