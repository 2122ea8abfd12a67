"""Prints the tables of bench/compare from the JSON of tarnel_compare_bench and
tarnel_memory_per_item: time per item of Tarnel and each peer, the ratios
Tarnel / (b) and Tarnel / best peer, the file formats against plain I/O, the
memory per keyed item, and which performance goals hold in this run."""

import json
import sys

PEERS = ["map+list", "mi-seq+ordered", "mi-random+hashed", "tsl-ordered_map"]
SAME_SHAPE = "mi-seq+ordered"  # (b): an order chain plus a red-black key tree
WORKLOADS = [
    ("W1_append", "W1 append keyed"),
    ("W2_lookup", "W2 lookup (shuffled)"),
    ("W3_read_positions", "W3 read positions 1..n"),
    ("W4_random_positions", "W4 10,000 random positions"),
    ("W5_for_each", "W5 for-each"),
    ("W6_remove_by_key", "W6 remove every 2nd by key"),
    ("W7_overwrite_positions", "W7 overwrite positions 1..n"),
    ("W8_sort_texts", "W8 sort 8-letter texts"),
    ("W9_matches_by_key", "W9 matches by key"),
    ("diff_by_key", "diff by key"),
    ("upsert", "upsert t[key] = v"),
    ("matches_by_value", "matches by value"),
    ("diff_by_value", "diff by value"),
]
FILES = [("save_text", "plain_write"), ("load_text", "plain_read"),
         ("save_dump", "plain_write"), ("load_dump", "plain_read")]
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def per_item(bench):
    # Wall time for the files, CPU time for the rest (see CompareBench.cpp).
    files = bench["run_name"].startswith(("save_", "load_"))
    return bench["real_time" if files else "cpu_time"] * UNIT_NS[bench["time_unit"]] / bench["items"]


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    table = {}
    for b in runs:
        if b.get("run_type", "iteration") != "iteration" or "items" not in b or b.get("error_occurred"):
            continue
        workload, side, n = b["run_name"].split("/")[:3]
        table[(workload, side, int(n))] = per_item(b)
    return table


def fmt(ns):
    if ns is None:
        return "-"
    return f"{ns:.1f}" if ns < 1000 else f"{ns:,.0f}"


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "-"


def main(bench_json, memory_json):
    t = load(bench_json)
    sizes = sorted({n for (_, _, n) in t})
    present = [p for p in PEERS if any(side == p for (_, side, _) in t)]

    print("\nTime per item in ns (CPU time); ratios below 1 favour Tarnel")
    head = f"{'workload':30} {'n':>9} {'tarnel':>9} " + " ".join(f"{p:>16}" for p in present)
    head += f" {'T/(b)':>7} {'T/best':>7}"
    print(head)
    print("-" * len(head))
    for key, label in WORKLOADS:
        for n in sizes:
            ours = t.get((key, "tarnel", n))
            if ours is None:
                continue
            peers = {p: t.get((key, p, n)) for p in present}
            known = [v for v in peers.values() if v is not None]
            best = min(known) if known else None
            row = f"{label:30} {n:>9,} {fmt(ours):>9} " + " ".join(f"{fmt(peers[p]):>16}" for p in present)
            row += f" {ratio(ours, peers.get(SAME_SHAPE)):>7} {ratio(ours, best):>7}"
            print(row)

    print("\nFiles: time per item in ns against one plain write or read of the same bytes")
    head = f"{'operation':12} {'n':>9} {'tarnel':>9} {'plain':>9} {'plain+fsync':>12} {'T/plain':>8} {'T/(p+fsync)':>12}"
    print(head)
    print("-" * len(head))
    for op, plain in FILES:
        for n in sizes:
            ours = t.get((op, "tarnel", n))
            if ours is None:
                continue
            p = t.get((op, plain, n))
            pf = t.get((op, plain + "_fsync", n))
            print(f"{op:12} {n:>9,} {fmt(ours):>9} {fmt(p):>9} {fmt(pf):>12} {ratio(ours, p):>8} {ratio(ours, pf):>12}")

    memory = {}
    with open(memory_json) as f:
        for m in json.load(f)["memory"]:
            memory[(m["side"], m["n"])] = m["bytes_per_item"]
    print("\nMemory per keyed item in bytes (heap blocks with their allocator header)")
    head = f"{'n':>9} {'tarnel':>9} " + " ".join(f"{p:>16}" for p in present) + f" {'T/(b)':>7} {'T/best':>7}"
    print(head)
    print("-" * len(head))
    for n in sorted({n for (_, n) in memory}):
        ours = memory.get(("tarnel", n))
        peers = [memory.get((p, n)) for p in present]
        known = [v for v in peers if v is not None]
        print(f"{n:>9,} {fmt(ours):>9} " + " ".join(f"{fmt(v):>16}" for v in peers) +
              f" {ratio(ours, memory.get((SAME_SHAPE, n))):>7} {ratio(ours, min(known) if known else None):>7}")

    goals(t, memory)


def goals(t, memory):
    big, mid = 1_000_000, 100_000
    b = SAME_SHAPE

    def get(key, side, n):
        return t.get((key, side, n))

    def best(key, n):
        known = [v for v in (get(key, p, n) for p in PEERS) if v is not None]
        return min(known) if known else None

    checks = []

    def check(name, ours, ref, limit):
        if ours is None or ref is None:
            checks.append((name, None, limit))
        else:
            checks.append((name, ours / ref, limit))

    for key in ("W1_append", "W2_lookup", "W9_matches_by_key"):
        check(f"{key} n=1e6 vs (b)", get(key, "tarnel", big), get(key, b, big), 1.0)
        check(f"{key} n=1e6 vs (d) [stretch]", get(key, "tarnel", big), get(key, "tsl-ordered_map", big), 1.5)
    for key in ("W3_read_positions", "W7_overwrite_positions"):
        check(f"{key} n=1e6 vs best peer", get(key, "tarnel", big), best(key, big), 2.0)
    check("W4_random_positions n=1e6 vs (b)", get("W4_random_positions", "tarnel", big),
          get("W4_random_positions", b, big), 1.0)
    for key in ("W5_for_each", "W6_remove_by_key"):
        check(f"{key} n=1e6 vs (b)", get(key, "tarnel", big), get(key, b, big), 1.2)
    check("W8_sort_texts n=1e6 vs (b)", get("W8_sort_texts", "tarnel", big), get("W8_sort_texts", b, big), 2.0)
    check("upsert n=1e5 vs (b) lookup", get("upsert", "tarnel", mid), get("W2_lookup", b, mid), 3.0)
    check("matches_by_value n=1e5 vs by key", get("matches_by_value", "tarnel", mid),
          get("W9_matches_by_key", "tarnel", mid), 3.0)
    check("diff_by_value n=1e5 vs by key", get("diff_by_value", "tarnel", mid), get("diff_by_key", "tarnel", mid), 3.0)
    for op, plain in FILES:
        check(f"{op} n=1e6 vs plain", get(op, "tarnel", big), get(op, plain, big), 3.0)
    check("memory per keyed item n=1e6 vs (b)", memory.get(("tarnel", big)), memory.get((b, big)), 1.5)

    print("\nGoals (ratio against its limit)")
    for name, r, limit in checks:
        verdict = "n/a" if r is None else ("met" if r <= limit else "MISSED")
        shown = "-" if r is None else f"{r:.2f}"
        print(f"  {name:45} {shown:>6} <= {limit:<4} {verdict}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
