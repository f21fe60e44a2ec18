"""What the benchmarks that time Python's side in-process share: the best
of a few runs of a function, the least disturbed one.

    import timing   # bench/ is the script's own folder, so on sys.path
    seconds = timing.best(lambda: json.loads(text), runs=3)
"""
import time


def best_with_result(fn, runs, clock=time.perf_counter):
    """The least time of `runs` calls of fn on the clock, in seconds, and
    what the last call returned."""
    least, result = None, None
    for _ in range(runs):
        start = clock()
        result = fn()
        elapsed = clock() - start
        least = elapsed if least is None else min(least, elapsed)
    return least, result


def best(fn, runs, clock=time.perf_counter):
    """The least time of `runs` calls of fn on the clock, in seconds."""
    return best_with_result(fn, runs, clock)[0]
