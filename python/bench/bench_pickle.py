"""Tarnel from Python against pickle and dict, on the same keys and values.

    python3 python/bench/bench_pickle.py [-n ITEMS] [-r REPEATS]

Times (median of the repeats, and the spread: half the min-max range) for
  - tarnel.load_dump against pickle.load of a dict with the same keys and values,
    the load alone, and apart from it the freeing of what each load gave,
  - Tarnel.save_dump against pickle.dump (and pickle.dump + fsync, as durable
    as save_dump, which also replaces the file in one step),
  - t[k] against d[k] over every key in a shuffled order, from Python, and
    as many lookups in 1,000 keys (all in cache: the cost of the call itself).
Values are text, since a dump loads every value as text. The goals: both
file ratios at most 1.0, the lookup ratio at most 3.0. Not a test: it prints.
"""

import argparse
import os
import pickle
import random
import statistics
import tempfile
import time

import tarnel


def lookups(mapping, keys):
    """A run that looks every key of keys up in mapping, in order."""

    def run():
        for k in keys:
            mapping[k]

    return run


def measure(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), (max(times) - min(times)) / 2


def measure_kept(fn, repeats):
    """The time of fn() and, apart, of freeing what it returned."""
    loads, drops = [], []
    for _ in range(repeats):
        start = time.perf_counter()
        kept = fn()
        loads.append(time.perf_counter() - start)
        start = time.perf_counter()
        del kept
        drops.append(time.perf_counter() - start)

    def summary(times):
        return statistics.median(times), (max(times) - min(times)) / 2

    return summary(loads), summary(drops)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=1_000_000, help="items (default 1,000,000)")
    parser.add_argument("-r", type=int, default=5, help="repeats of each measurement (default 5)")
    args = parser.parse_args()
    n = args.n

    keys = [f"key{i:07d}" for i in range(n)]
    values = [f"value {i * 7919 % n}" for i in range(n)]
    d = dict(zip(keys, values))
    t = tarnel.Tarnel()
    for k, v in d.items():
        t[k] = v
    shuffled = keys[:]
    random.Random(7).shuffle(shuffled)

    with tempfile.TemporaryDirectory() as folder:
        dump = os.path.join(folder, "items.dmp")
        pick = os.path.join(folder, "items.pickle")

        def pickle_dump():
            with open(pick, "wb") as f:
                pickle.dump(d, f, protocol=pickle.HIGHEST_PROTOCOL)

        def pickle_dump_fsync():
            with open(pick, "wb") as f:
                pickle.dump(d, f, protocol=pickle.HIGHEST_PROTOCOL)
                f.flush()
                os.fsync(f.fileno())

        def pickle_load():
            with open(pick, "rb") as f:
                return pickle.load(f)

        rows = []
        save = measure(lambda: t.save_dump(dump), args.r)
        pdump = measure(pickle_dump, args.r)
        pdump_sync = measure(pickle_dump_fsync, args.r)
        load, free = measure_kept(lambda: tarnel.load_dump(dump), args.r)
        pload, pfree = measure_kept(pickle_load, args.r)
        loaded = tarnel.load_dump(dump)
        assert len(loaded) == n and loaded[shuffled[0]] == d[shuffled[0]]
        assert pickle_load() == d

        look = measure(lookups(t, shuffled), args.r)
        dlook = measure(lookups(d, shuffled), args.r)

        # The same number of lookups in 1,000 keys, where the memory is all in
        # cache and the cost of a call from Python is what remains.
        few = shuffled[:1000]
        few_t = tarnel.Tarnel()
        few_d = {}
        for k in few:
            few_t[k] = few_d[k] = d[k]
        repeated = few * (n // 1000)

        few_look = measure(lookups(few_t, repeated), args.r)
        few_dlook = measure(lookups(few_d, repeated), args.r)
        sizes = (os.path.getsize(dump), os.path.getsize(pick))

    def ns(m):
        return f"{m[0] / n * 1e9:8.1f} ±{m[1] / m[0] * 100:3.0f}%"

    load_avg = os.getloadavg()
    print(f"{n:,} items, {args.r} repeats, load average {load_avg[0]:.2f} {load_avg[1]:.2f} {load_avg[2]:.2f}, "
          f"{os.cpu_count()} CPUs; dump {sizes[0]:,} bytes, pickle {sizes[1]:,} bytes")
    print(f"{'ns per item':<34}{'tarnel':>14}{'peer':>14}{'ratio':>8}  goal")
    rows = [
        ("load_dump vs pickle.load", load, pload, 1.0),
        ("freeing what each load gave", free, pfree, None),
        ("save_dump vs pickle.dump", save, pdump, 1.0),
        ("save_dump vs pickle.dump + fsync", save, pdump_sync, 1.0),
        ("t[k] vs d[k] (shuffled keys)", look, dlook, 3.0),
        ("t[k] vs d[k], 1,000 keys", few_look, few_dlook, 3.0),
    ]
    for name, ours, peer, goal in rows:
        ratio = ours[0] / peer[0]
        verdict = "" if goal is None else f"  <= {goal:.1f} {'met' if ratio <= goal else 'MISSED'}"
        print(f"{name:<34}{ns(ours):>14}{ns(peer):>14}{ratio:8.2f}{verdict}")


if __name__ == "__main__":
    main()
