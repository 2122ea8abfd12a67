"""Prints the tables of bench/compare from the JSON of tarnel_compare_bench and
tarnel_memory_per_item: per cell the median time per item over the
repetitions with its spread (half the min-max range, as +-% of the median),
the ratios of the medians Tarnel / (b) and Tarnel / best peer, the files
against plain I/O, a flat parse and the Boost peer, Tarnel on items added out
of order against items added in order, the memory per keyed item and the
team's goals; with --chart PATH it also draws Tarnel's ratio to each peer at
1,000,000 items (log scale)."""

import argparse
import json
import statistics

PEERS = ["map+list", "mi-seq+ordered", "mi-random+hashed", "tsl-ordered_map"]
SAME_SHAPE = "mi-seq+ordered"  # (b): an order chain plus a red-black key tree
CURSOR_PEERS = ["map+list", "mi-seq+ordered"]  # chains walked with a cursor, as Tarnel's positions are
CONTIGUOUS = "tsl-ordered_map"  # values side by side in one array
# (label, Tarnel's workload, the peers' workload): the t[i] rows hold Tarnel's
# subscript against the same peer figures as ValueAt / SetValueAt.
WORKLOADS = [
    ("W1 append keyed", "W1_append", "W1_append"),
    ("W2 lookup (shuffled)", "W2_lookup", "W2_lookup"),
    ("W3 read 1..n ValueAt", "W3_read_positions", "W3_read_positions"),
    ("W3 read 1..n t[i]", "W3_read_positions_t[i]", "W3_read_positions"),
    ("W4 10,000 random positions", "W4_random_positions", "W4_random_positions"),
    ("W5 for-each (type code)", "W5_for_each", "W5_for_each"),
    ("W6 remove every 2nd by key", "W6_remove_by_key", "W6_remove_by_key"),
    ("W7 overwrite 1..n SetValueAt", "W7_overwrite_positions", "W7_overwrite_positions"),
    ("W7 overwrite 1..n t[i]", "W7_overwrite_positions_t[i]", "W7_overwrite_positions"),
    ("W8 sort 8-letter texts", "W8_sort_texts", "W8_sort_texts"),
    ("W9 matches by key", "W9_matches_by_key", "W9_matches_by_key"),
    ("diff by key", "diff_by_key", "diff_by_key"),
    ("upsert t[key] = v", "upsert", "upsert"),
    ("matches by value", "matches_by_value", "matches_by_value"),
    ("diff by value", "diff_by_value", "diff_by_value"),
]
SAVES = ["save_text", "save_dump"]
LOADS = ["load_text", "load_dump"]
LOAD_PEERS = ["plain_read", "flat_parse", SAME_SHAPE]
ORDERS = ["in_order", "shuffled", "shuffled_sort", "shuffled_sorted_by_key"]
ORDER_WORKLOADS = [("order_for_each", "for-each"), ("order_value_at", "ValueAt 1..n"),
                   ("order_save_dump", "toDumpFile"), ("order_save_text", "toTextFile")]
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
BIG = 1_000_000
CHART_LIMIT = 20  # the chart's axis runs from 1/20 to 20


class Cell:
    """The per-item times of one benchmark, one per repetition."""

    def __init__(self):
        self.samples = []

    @property
    def median(self):
        return statistics.median(self.samples)

    def spread(self):
        return (max(self.samples) - min(self.samples)) / 2 / self.median * 100 if self.median else 0.0


def timed_by_wall(workload):
    # Wall time for the files, CPU time for the rest (see CompareBench.cpp).
    return workload.startswith("load_") or "save_" in workload


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    table = {}
    for b in runs:
        if b.get("run_type", "iteration") != "iteration" or "items" not in b or b.get("error_occurred"):
            continue
        workload, side, n = b["run_name"].split("/")[:3]
        time = b["real_time" if timed_by_wall(workload) else "cpu_time"]
        table.setdefault((workload, side, int(n)), Cell()).samples.append(time * UNIT_NS[b["time_unit"]] / b["items"])
    return table


def fmt(ns):
    if ns is None:
        return "-"
    return f"{ns:.1f}" if ns < 1000 else f"{ns:,.0f}"


def cell_text(cell):
    if cell is None:
        return "-"
    return f"{fmt(cell.median)} ±{cell.spread():.0f}%"


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "-"


def median(t, key):
    c = t.get(key)
    return None if c is None else c.median


def best_of(t, workload, n, sides):
    known = [v for v in (median(t, (workload, p, n)) for p in sides) if v is not None]
    return min(known) if known else None


def print_table(title, columns, rows):
    widths = [max(len(str(r[i])) for r in [columns] + rows) for i in range(len(columns))]
    print(f"\n{title}")
    line = "  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(columns, widths)))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(r, widths))))


def workloads_table(t, sizes, present):
    rows = []
    for label, ours_key, peer_key in WORKLOADS:
        for n in sizes:
            ours = t.get((ours_key, "tarnel", n))
            if ours is None:
                continue
            best = best_of(t, peer_key, n, present)
            rows.append([label, f"{n:,}", cell_text(ours)] + [cell_text(t.get((peer_key, p, n))) for p in present] +
                        [ratio(ours.median, median(t, (peer_key, SAME_SHAPE, n))), ratio(ours.median, best)])
    print_table("Time per item in ns (CPU time), median ± half the min-max range; ratios of medians, below 1 favour "
                "Tarnel", ["workload", "n", "tarnel"] + present + ["T/(b)", "T/best"], rows)


def files_tables(t, sizes):
    rows = []
    for op in SAVES:
        for n in sizes:
            ours = t.get((op, "tarnel", n))
            if ours is None:
                continue
            p, pf = t.get((op, "plain_write", n)), t.get((op, "plain_write_fsync", n))
            rows.append([op, f"{n:,}", cell_text(ours), cell_text(p), cell_text(pf),
                         ratio(ours.median, p and p.median), ratio(ours.median, pf and pf.median)])
    print_table("Saves: wall time per item in ns against one plain write (and fsync) of the same bytes",
                ["operation", "n", "tarnel", "plain", "plain+fsync", "T/plain", "T/(p+fsync)"], rows)
    rows = []
    for op in LOADS:
        for n in sizes:
            ours = t.get((op, "tarnel", n))
            if ours is None:
                continue
            peers = [t.get((op, p, n)) for p in LOAD_PEERS]
            rows.append([op, f"{n:,}", cell_text(ours)] + [cell_text(c) for c in peers] +
                        [ratio(ours.median, c and c.median) for c in peers])
    print_table("Loads: wall time per item in ns against one plain read, a flat parse into a vector and Boost "
                "sequenced+ordered loading the same file", ["operation", "n", "tarnel", "plain read", "flat parse",
                                                             "(b)", "T/read", "T/flat", "T/(b)"], rows)


def order_table(t):
    rows = []
    for key, label in ORDER_WORKLOADS:
        for n in sorted({n for (w, _, n) in t if w == key}):
            cells = [t.get((key, "tarnel_" + o, n)) for o in ORDERS]
            base = cells[0] and cells[0].median
            rows.append([label, f"{n:,}"] + [cell_text(c) for c in cells] +
                        [ratio(c and c.median, base) for c in cells[1:]])
    print_table("Tarnel on n keyed items added in key order, in shuffled key order, and shuffled then Sort or "
                "SortedByKey: time per item in ns, ratios against in order",
                ["workload", "n"] + ORDERS + ["shuffled/in", "+Sort/in", "+SortedByKey/in"], rows)


def memory_table(memory, present):
    rows = []
    for n in sorted({n for (_, n) in memory}):
        ours = memory.get(("tarnel", n))
        peers = [memory.get((p, n)) for p in present]
        known = [v for v in peers if v is not None]
        rows.append([f"{n:,}", fmt(ours)] + [fmt(v) for v in peers] +
                    [ratio(ours, memory.get((SAME_SHAPE, n))), ratio(ours, min(known) if known else None)])
    print_table("Memory per keyed item in bytes (heap blocks with their allocator header)",
                ["n", "tarnel"] + present + ["T/(b)", "T/best"], rows)


def goals(t, memory):
    checks = []

    def check(name, ours, ref, limit):
        checks.append((name, None if ours is None or not ref else ours / ref, limit))

    def ours(workload, n=BIG):
        return median(t, (workload, "tarnel", n))

    for workload, label in [("W2_lookup", "W2 lookup"), ("W6_remove_by_key", "W6 remove"),
                            ("W9_matches_by_key", "W9 matches by key"), ("diff_by_key", "diff by key"),
                            ("upsert", "upsert t[key] = v")]:
        check(f"{label} vs best peer", ours(workload), best_of(t, workload, BIG, PEERS), 1.0)
    check("memory per keyed item vs (b)", memory.get(("tarnel", BIG)), memory.get((SAME_SHAPE, BIG)), 1.25)
    for ours_key, peer_key, label in [("W3_read_positions", "W3_read_positions", "W3 read, ValueAt"),
                                      ("W3_read_positions_t[i]", "W3_read_positions", "W3 read, t[i]"),
                                      ("W7_overwrite_positions", "W7_overwrite_positions", "W7 overwrite, SetValueAt"),
                                      ("W7_overwrite_positions_t[i]", "W7_overwrite_positions", "W7 overwrite, t[i]")]:
        check(f"{label} vs chain peer with cursor", ours(ours_key), best_of(t, peer_key, BIG, CURSOR_PEERS), 1.0)
        check(f"{label} vs best peer", ours(ours_key), best_of(t, peer_key, BIG, PEERS), 1.5)
    check("W1 append vs best peer", ours("W1_append"), best_of(t, "W1_append", BIG, PEERS), 1.0)
    check("W5 for-each vs (b)", ours("W5_for_each"), median(t, ("W5_for_each", SAME_SHAPE, BIG)), 1.0)
    check("W5 for-each vs contiguous peer", ours("W5_for_each"), median(t, ("W5_for_each", CONTIGUOUS, BIG)), 3.0)
    for kind, name in [("dump", "fromDumpFile"), ("text", "fromTextFile")]:
        check(f"{name} vs flat parse", ours("load_" + kind), median(t, ("load_" + kind, "flat_parse", BIG)), 1.0)
        check(f"{name} vs (b) loading", ours("load_" + kind), median(t, ("load_" + kind, SAME_SHAPE, BIG)), 0.5)
    for kind, name in [("dump", "toDumpFile"), ("text", "toTextFile")]:
        check(f"{name} vs plain write+fsync", ours("save_" + kind),
              median(t, ("save_" + kind, "plain_write_fsync", BIG)), 2.0)
    for key, label in ORDER_WORKLOADS:
        base = median(t, (key, "tarnel_in_order", BIG))
        for o, shown in [("shuffled", "shuffled"), ("shuffled_sort", "shuffled+Sort"),
                         ("shuffled_sorted_by_key", "shuffled+SortedByKey")]:
            check(f"{label}, {shown} vs in order", median(t, (key, "tarnel_" + o, BIG)), base, 1.5)

    print("\nGoals at 1,000,000 items (ratio of medians against its limit)")
    for name, r, limit in checks:
        verdict = "n/a" if r is None else ("met" if r <= limit else "MISSED")
        shown = "-" if r is None else f"{r:.2f}"
        print(f"  {name:52} {shown:>6} <= {limit:<4} {verdict}")
    print(f"  {'same-key load and text-load memory kept':52} {'':>6}    {'':<4} n/a (tarnel_bench RepeatedKey, "
          "tarnel_text_load_bench)")


def chart(t, present, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import ticker

    groups = []  # (label, [(peer, ratio)])
    for label, ours_key, peer_key in WORKLOADS:
        ours = median(t, (ours_key, "tarnel", BIG))
        bars = [(p, ours / median(t, (peer_key, p, BIG))) for p in present
                if ours is not None and median(t, (peer_key, p, BIG))]
        if bars:
            groups.append((label, bars))
    for op, label in [("load_dump", "fromDumpFile"), ("load_text", "fromTextFile")]:
        ours = median(t, (op, "tarnel", BIG))
        bars = [(p, ours / median(t, (op, p, BIG))) for p in ["flat_parse", SAME_SHAPE]
                if ours is not None and median(t, (op, p, BIG))]
        if bars:
            groups.append((label, bars))
    for op, label in [("save_dump", "toDumpFile"), ("save_text", "toTextFile")]:
        ours, ref = median(t, (op, "tarnel", BIG)), median(t, (op, "plain_write_fsync", BIG))
        if ours is not None and ref:
            groups.append((label, [("plain write+fsync", ours / ref)]))
    if not groups:
        print(f"\nno figures at {BIG:,} items: no chart")
        return
    sides = list(dict.fromkeys(p for _, bars in groups for p, _ in bars))
    colours = {s: plt.cm.tab10(i) for i, s in enumerate(sides)}
    height = 0.8 / max(len(bars) for _, bars in groups)
    fig, ax = plt.subplots(figsize=(10, 0.55 * len(groups) + 1.5))
    for g, (label, bars) in enumerate(groups):
        for k, (side, r) in enumerate(bars):
            y = g + (k - (len(bars) - 1) / 2) * height
            # From 1.0 out: left of the line Tarnel is faster, right slower.
            # Ratios past the axis (a chain walked to random positions) end
            # at its edge with the figure written beside.
            drawn = min(max(r, 1 / CHART_LIMIT), CHART_LIMIT)
            ax.barh(y, drawn - 1, height, left=1, color=colours[side])
            if drawn != r:
                ax.text(drawn, y, f" {r:.2g} ", va="center", ha="left" if r > 1 else "right", fontsize="x-small")
    ax.set_xscale("log")
    ax.set_xlim(1 / CHART_LIMIT / 1.5, CHART_LIMIT * 1.5)
    ax.xaxis.set_major_locator(ticker.FixedLocator([0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20]))
    ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda x, _: f"{x:g}"))
    ax.xaxis.set_minor_formatter(ticker.NullFormatter())
    ax.axvline(1.0, color="black", linewidth=1)
    ax.set_yticks(range(len(groups)))
    ax.set_yticklabels([label for label, _ in groups])
    ax.invert_yaxis()
    ax.set_xlabel("Tarnel time / peer time (log scale; below 1 Tarnel is faster)")
    ax.set_title(f"Tarnel against each peer at {BIG:,} items (medians)")
    ax.legend(handles=[plt.Rectangle((0, 0), 1, 1, color=colours[s]) for s in sides], labels=sides,
              loc="upper left", bbox_to_anchor=(1.01, 1), fontsize="small")
    ax.grid(axis="x", which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print(f"\nchart: {path}")


def markdown(t, memory, present, path):
    """The figures at 1,000,000 items as Markdown tables, for the README."""
    def table(columns, rows):
        lines = ["| " + " | ".join(columns) + " |", "|" + "|".join(["---"] + ["---:"] * (len(columns) - 1)) + "|"]
        lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
        return "\n".join(lines) + "\n"

    rows = []
    for label, ours_key, peer_key in WORKLOADS:
        ours = t.get((ours_key, "tarnel", BIG))
        if ours is None:
            continue
        best = best_of(t, peer_key, BIG, present)
        rows.append([label, cell_text(ours)] + [cell_text(t.get((peer_key, p, BIG))) for p in present] +
                    [ratio(ours.median, median(t, (peer_key, SAME_SHAPE, BIG))), ratio(ours.median, best)])
    out = table(["ns per item", "tarnel"] + present + ["T/(b)", "T/best"], rows)
    for ops, refs, shown in [(SAVES, ["plain_write", "plain_write_fsync"], ["plain write", "plain write+fsync"]),
                             (LOADS, LOAD_PEERS, ["plain read", "flat parse", "(b)"])]:
        rows = []
        for op in ops:
            ours = t.get((op, "tarnel", BIG))
            if ours is not None:
                rows.append([op, cell_text(ours)] + [cell_text(t.get((op, r, BIG))) for r in refs] +
                            [ratio(ours.median, median(t, (op, r, BIG))) for r in refs[1:]])
        out += "\n" + table(["ns per item", "tarnel"] + shown + ["T/" + r for r in shown[1:]], rows)
    rows = []
    for key, label in ORDER_WORKLOADS:
        cells = [t.get((key, "tarnel_" + o, BIG)) for o in ORDERS]
        if cells[0] is None:
            continue
        rows.append([label] + [f"{cell_text(c)}" + ("" if i == 0 else f" ({ratio(c and c.median, cells[0].median)}x)")
                               for i, c in enumerate(cells)])
    out += "\n" + table(["Tarnel, ns per item"] + ORDERS, rows)
    ours = memory.get(("tarnel", BIG))
    out += "\n" + table(["bytes per keyed item", "tarnel"] + present,
                         [["memory", fmt(ours)] + [fmt(memory.get((p, BIG))) for p in present]])
    with open(path, "w") as f:
        f.write(out)
    print(f"markdown: {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bench_json")
    parser.add_argument("memory_json")
    parser.add_argument("--chart", metavar="PATH", help="write the ratio chart (PNG) there")
    parser.add_argument("--markdown", metavar="PATH", help="write the tables at 1,000,000 items (Markdown) there")
    args = parser.parse_args()

    t = load(args.bench_json)
    sizes = sorted({n for (_, _, n) in t})
    present = [p for p in PEERS if any(side == p for (_, side, _) in t)]
    reps = sorted({len(c.samples) for c in t.values()})
    print(f"repetitions per benchmark: {', '.join(map(str, reps))}")
    workloads_table(t, sizes, present)
    files_tables(t, sizes)
    order_table(t)
    memory = {}
    with open(args.memory_json) as f:
        for m in json.load(f)["memory"]:
            memory[(m["side"], m["n"])] = m["bytes_per_item"]
    memory_table(memory, present)
    goals(t, memory)
    if args.chart:
        chart(t, present, args.chart)
    if args.markdown:
        markdown(t, memory, present, args.markdown)


if __name__ == "__main__":
    main()
