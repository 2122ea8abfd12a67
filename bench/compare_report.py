"""Prints the tables of bench/compare from the JSON of tarnel_compare_bench (one
run per memory mode: fresh, warm) and tarnel_memory_per_item: per mode and cell the median time per item over the
repetitions with its spread (half the min-max range, as +-% of the median),
the ratios of the medians Tarnel / (b) and Tarnel / best peer, the files
against plain I/O, a flat parse and the Boost peer, Tarnel on items added out
of order against items added in order, the memory per keyed item and the
team's goals in every mode; with --chart PATH it also draws Tarnel's ratio to
each peer at 1,000,000 items (log scale), a panel per mode."""

import argparse
import json
import re
import signal
import statistics
import sys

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


class Mode:
    """One run of tarnel_compare_bench: its memory mode, its cells and the huge-page policy it ran under; what was
    wrong with its JSON (None when whole) and the benchmarks that reported an error."""

    def __init__(self, name, table, huge_pages, problem=None, errors=()):
        self.name, self.table, self.huge_pages = name, table, huge_pages
        self.problem, self.errors = problem, list(errors)


def read_json(path, listed):
    """The document at `path`, or as much of it as a run that stopped part way wrote: the members before the
    cut, with the complete entries of the list `listed`. Returns (document, problem): problem is None for a
    whole document, else says what was wrong ("is empty", "is cut short after 3 complete entries", ...)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        return {}, f"cannot be read ({e.strerror or e})"
    if not text.strip():
        return {}, "is empty"
    try:
        document = json.loads(text)
        if isinstance(document, dict):
            return document, None
        return {}, "is not a JSON object"
    except json.JSONDecodeError:
        pass
    # Cut short: take the members one by one until the cut.
    decoder = json.JSONDecoder()
    document = {}
    at = text.find("{") + 1
    while at > 0:
        member = re.compile(r'\s*,?\s*"((?:[^"\\]|\\.)*)"\s*:\s*').match(text, at)
        if not member:
            break
        name, at = json.loads(f'"{member.group(1)}"'), member.end()
        if name == listed and text.startswith("[", at):
            entries, at = [], at + 1
            while True:
                entry = re.compile(r"\s*,?\s*").match(text, at).end()
                try:
                    value, at = decoder.raw_decode(text, entry)
                except json.JSONDecodeError:
                    break
                entries.append(value)
            document[name] = entries
            return document, f"is cut short after {len(entries)} complete entries"
        try:
            document[name], at = decoder.raw_decode(text, at)
        except json.JSONDecodeError:
            break
    return document, "is cut short" if document else "is not JSON"


def load_mode(path):
    """The run at `path` and what was wrong with its JSON (None when it was whole)."""
    document, problem = read_json(path, "benchmarks")
    context = document.get("context", {})
    if not isinstance(context, dict):
        context = {}
    guessed = re.search(r"compare-([a-z]+)(?:-[\w.-]*)?\.json$", path)
    name = context.get("tarnel_memory") or (guessed.group(1) if guessed else "fresh")
    runs = document.get("benchmarks", [])
    runs = runs if isinstance(runs, list) else []
    errors = [f"{b.get('name', '?')}: {b.get('error_message', 'error')}" for b in runs
              if isinstance(b, dict) and b.get("error_occurred")]
    return Mode(name, load(runs), context.get("transparent_huge_pages", "unknown"), problem, errors)


def load(runs):
    table = {}
    for b in runs:
        if not isinstance(b, dict) or "run_name" not in b or not isinstance(b.get("items"), (int, float)):
            continue
        if b.get("run_type", "iteration") != "iteration" or "items" not in b or b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        if len(parts) < 3 or not parts[2].isdigit() or b.get("time_unit") not in UNIT_NS:
            continue
        workload, side, n = parts[:3]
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


def workloads_table(t, sizes, present, mode):
    rows = []
    for label, ours_key, peer_key in WORKLOADS:
        for n in sizes:
            ours = t.get((ours_key, "tarnel", n))
            if ours is None:
                continue
            best = best_of(t, peer_key, n, present)
            rows.append([label, f"{n:,}", cell_text(ours)] + [cell_text(t.get((peer_key, p, n))) for p in present] +
                        [ratio(ours.median, median(t, (peer_key, SAME_SHAPE, n))), ratio(ours.median, best)])
    print_table(f"[{mode}] Time per item in ns (CPU time), median ± half the min-max range; ratios of medians, below 1 "
                "favour Tarnel", ["workload", "n", "tarnel"] + present + ["T/(b)", "T/best"], rows)


def files_tables(t, sizes, mode):
    rows = []
    for op in SAVES:
        for n in sizes:
            ours = t.get((op, "tarnel", n))
            if ours is None:
                continue
            p, pf = t.get((op, "plain_write", n)), t.get((op, "plain_write_fsync", n))
            rows.append([op, f"{n:,}", cell_text(ours), cell_text(p), cell_text(pf),
                         ratio(ours.median, p and p.median), ratio(ours.median, pf and pf.median)])
    print_table(f"[{mode}] Saves: wall time per item in ns against one plain write (and fsync) of the same bytes",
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
    print_table(f"[{mode}] Loads: wall time per item in ns against one plain read, a flat parse into a vector and Boost "
                "sequenced+ordered loading the same file", ["operation", "n", "tarnel", "plain read", "flat parse",
                                                             "(b)", "T/read", "T/flat", "T/(b)"], rows)


def order_table(t, mode):
    rows = []
    for key, label in ORDER_WORKLOADS:
        for n in sorted({n for (w, _, n) in t if w == key}):
            cells = [t.get((key, "tarnel_" + o, n)) for o in ORDERS]
            base = cells[0] and cells[0].median
            rows.append([label, f"{n:,}"] + [cell_text(c) for c in cells] +
                        [ratio(c and c.median, base) for c in cells[1:]])
    print_table(f"[{mode}] Tarnel on n keyed items added in key order, in shuffled key order, and shuffled then Sort or "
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


HUGE_PAGE_POLICIES = ("always", "madvise")  # a program that asks gets huge pages


def goal_checks(t, memory, huge_pages):
    """The team's goals at 1,000,000 items in one memory mode: (name, ratio or None, limit). A goal of several
    parts shows its worst part; the last one is met only when every part of it is."""
    checks = []

    def ours(workload):
        return median(t, (workload, "tarnel", BIG))

    def worst(pairs):
        known = [o / r for o, r in pairs if o is not None and r]
        return max(known) if len(known) == len(pairs) else None

    def against_best(workload):
        return worst([(ours(workload), best_of(t, workload, BIG, PEERS))])

    checks.append(("upsert t[key] = v vs best peer", against_best("upsert"), 1.0))
    checks.append(("diff by key vs best peer", against_best("diff_by_key"), 1.0))
    checks.append(("W2 lookup vs best peer", against_best("W2_lookup"), 0.8 if huge_pages else 1.0))
    checks.append(("W1 append vs best peer", against_best("W1_append"), 0.8))
    for kind, name, limit in [("dump", "fromDumpFile", 1.3), ("text", "fromTextFile", 2.0)]:
        checks.append((f"{name} vs flat parse",
                       worst([(ours("load_" + kind), median(t, ("load_" + kind, "flat_parse", BIG)))]), limit))
    checks.append(("toDumpFile / toTextFile vs plain write + fsync",
                   worst([(ours("save_" + k), median(t, ("save_" + k, "plain_write_fsync", BIG)))
                          for k in ("dump", "text")]), 1.5))
    checks.append(("W3 / W7 positional read and overwrite vs best (contiguous) peer",
                   worst([(ours(o), best_of(t, p, BIG, PEERS)) for o, p in
                          [("W3_read_positions", "W3_read_positions"),
                           ("W3_read_positions_t[i]", "W3_read_positions"),
                           ("W7_overwrite_positions", "W7_overwrite_positions"),
                           ("W7_overwrite_positions_t[i]", "W7_overwrite_positions")]]), 1.3))
    checks.append(("W5 for-each vs contiguous peer",
                   worst([(ours("W5_for_each"), median(t, ("W5_for_each", CONTIGUOUS, BIG)))]), 1.5))
    checks.append(("memory per keyed item vs (b)",
                   worst([(memory.get(("tarnel", BIG)), memory.get((SAME_SHAPE, BIG)))]), 1.16))
    # Kept: met before, each part against its own limit.
    kept = [against_best("W6_remove_by_key"), against_best("W9_matches_by_key")]  # limit 1.0
    for key, _ in ORDER_WORKLOADS:
        base = median(t, (key, "tarnel_in_order", BIG))
        for o in ("shuffled", "shuffled_sort", "shuffled_sorted_by_key"):
            r = worst([(median(t, (key, "tarnel_" + o, BIG)), base)])
            kept.append(r and r / 1.5)
    checks.append(("W6, W9, walks and saves after sorts", None if None in kept else max(kept), 1.0))
    return checks


def goal_rows(modes, memory):
    """Per goal: its name, the ratio in each mode, the limit and the verdict (met only when met in every mode
    that ran)."""
    huge = any(m.huge_pages in HUGE_PAGE_POLICIES for m in modes)
    per_mode = [goal_checks(m.table, memory, huge) for m in modes]
    rows = []
    for i, (name, _, limit) in enumerate(per_mode[0]):
        ratios = [checks[i][1] for checks in per_mode]
        relative = i == len(per_mode[0]) - 1  # the kept goals: worst part over its own limit
        shown = ["-" if r is None else (f"{r:.2f} of limit" if relative else f"{r:.2f}") for r in ratios]
        missed = [m.name for m, r in zip(modes, ratios) if r is not None and r > limit]
        verdict = "n/a" if None in ratios else ("met" if not missed else "MISSED (" + ", ".join(missed) + ")")
        rows.append([name] + shown + ["keep" if relative else f"<= {limit}", verdict])
    return rows


def goals(modes, memory):
    rows = goal_rows(modes, memory)
    policy = ", ".join(sorted({m.huge_pages for m in modes}))
    print_table(f"Goals at 1,000,000 items, ratio of medians in each memory mode (huge pages: {policy}; the W2 "
                "limit is 0.8 where a program that asks gets them)",
                ["goal"] + [m.name for m in modes] + ["limit", "verdict"], rows)


def chart_groups(t, present):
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
    return groups


def chart(modes, present, path):
    """One panel per memory mode, side by side, the same rows in each."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import ticker

    panels = [(m.name, chart_groups(m.table, present)) for m in modes]
    panels = [(name, groups) for name, groups in panels if groups]
    if not panels:
        print(f"\nno figures at {BIG:,} items: no chart")
        return
    labels = list(dict.fromkeys(label for _, groups in panels for label, _ in groups))
    sides = list(dict.fromkeys(p for _, groups in panels for _, bars in groups for p, _ in bars))
    colours = {s: plt.cm.tab10(i) for i, s in enumerate(sides)}
    height = 0.8 / max(len(bars) for _, groups in panels for _, bars in groups)
    fig, axes = plt.subplots(1, len(panels), figsize=(6.5 * len(panels) + 2.5, 0.55 * len(labels) + 1.5),
                             sharey=True, squeeze=False)
    for ax, (name, groups) in zip(axes[0], panels):
        by_label = dict(groups)
        for g, label in enumerate(labels):
            bars = by_label.get(label, [])
            for k, (side, r) in enumerate(bars):
                y = g + (k - (len(bars) - 1) / 2) * height
                # From 1.0 out: left of the line Tarnel is faster, right slower.
                # Ratios past the axis (a chain walked to random positions) end
                # at its edge with the figure written beside.
                drawn = min(max(r, 1 / CHART_LIMIT), CHART_LIMIT)
                ax.barh(y, drawn - 1, height, left=1, color=colours[side])
                if drawn != r:
                    ax.text(drawn, y, f" {r:.2g} ", va="center", ha="left" if r > 1 else "right",
                            fontsize="x-small")
        ax.set_xscale("log")
        ax.set_xlim(1 / CHART_LIMIT / 1.5, CHART_LIMIT * 1.5)
        ax.xaxis.set_major_locator(ticker.FixedLocator([0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20]))
        ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda x, _: f"{x:g}"))
        ax.xaxis.set_minor_formatter(ticker.NullFormatter())
        ax.axvline(1.0, color="black", linewidth=1)
        ax.grid(axis="x", which="both", alpha=0.3)
        ax.set_title(f"{name} memory")
        ax.set_xlabel("Tarnel time / peer time (log; below 1 Tarnel is faster)")
    axes[0][0].set_yticks(range(len(labels)))
    axes[0][0].set_yticklabels(labels)
    axes[0][0].invert_yaxis()
    fig.suptitle(f"Tarnel against each peer at {BIG:,} items (medians)")
    axes[0][-1].legend(handles=[plt.Rectangle((0, 0), 1, 1, color=colours[s]) for s in sides], labels=sides,
                       loc="upper left", bbox_to_anchor=(1.01, 1), fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print(f"\nchart: {path}")


def markdown(modes, memory, present, path):
    """The figures at 1,000,000 items as Markdown tables, for the README: per memory mode the workloads,
    files and added-order tables, then the memory per item and the goals in every mode."""
    def table(columns, rows):
        lines = ["| " + " | ".join(columns) + " |", "|" + "|".join(["---"] + ["---:"] * (len(columns) - 1)) + "|"]
        lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
        return "\n".join(lines) + "\n"

    out = ""
    for mode in modes:
        t = mode.table
        rows = []
        for label, ours_key, peer_key in WORKLOADS:
            ours = t.get((ours_key, "tarnel", BIG))
            if ours is None:
                continue
            best = best_of(t, peer_key, BIG, present)
            rows.append([label, cell_text(ours)] + [cell_text(t.get((peer_key, p, BIG))) for p in present] +
                        [ratio(ours.median, median(t, (peer_key, SAME_SHAPE, BIG))), ratio(ours.median, best)])
        out += f"{'' if not out else chr(10)}**{mode.name.capitalize()} memory**\n\n"
        out += table(["ns per item", "tarnel"] + present + ["T/(b)", "T/best"], rows)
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
            rows.append([label] + [f"{cell_text(c)}" +
                                   ("" if i == 0 else f" ({ratio(c and c.median, cells[0].median)}x)")
                                   for i, c in enumerate(cells)])
        out += "\n" + table(["Tarnel, ns per item"] + ORDERS, rows)
    ours = memory.get(("tarnel", BIG))
    out += "\n" + table(["bytes per keyed item", "tarnel"] + present,
                         [["memory", fmt(ours)] + [fmt(memory.get((p, BIG))) for p in present]])
    out += "\n" + table(["goal"] + [m.name for m in modes] + ["limit", "verdict"], goal_rows(modes, memory))
    with open(path, "w") as f:
        f.write(out)
    print(f"markdown: {path}")


def exit_text(status):
    """How a program ended, from the status a POSIX shell reports (128 + N: killed by signal N)."""
    if status > 128:
        try:
            name = signal.Signals(status - 128).name
        except ValueError:
            name = "unknown signal"
        return f"killed by signal {status - 128} ({name})"
    return f"exited with status {status}"


def failed_run(text):
    """--failed PROGRAM:STATUS, as bench/compare passes it."""
    program, _, status = text.rpartition(":")
    if not program or not status.isdigit():
        raise argparse.ArgumentTypeError(f"expected PROGRAM:STATUS, got {text!r}")
    return program, int(status)


def read_memory(path):
    """Bytes per keyed item by (side, n), and what was wrong with the JSON (None when it was whole)."""
    document, problem = read_json(path, "memory")
    memory = {}
    entries = document.get("memory", [])
    for m in entries if isinstance(entries, list) else []:
        if isinstance(m, dict) and {"side", "n", "bytes_per_item"} <= m.keys():
            memory[(m["side"], m["n"])] = m["bytes_per_item"]
    return memory, problem


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bench_json", nargs="+",
                        help="the JSON of the runs, any number per memory mode (fresh, warm): joined per mode")
    parser.add_argument("--memory", metavar="PATH", required=True, help="the JSON of tarnel_memory_per_item")
    parser.add_argument("--chart", metavar="PATH", help="write the ratio chart (PNG) there")
    parser.add_argument("--markdown", metavar="PATH", help="write the tables at 1,000,000 items (Markdown) there")
    parser.add_argument("--failed", metavar="PROGRAM:STATUS", type=failed_run, action="append", default=[],
                        help="a benchmark program that did not end well, and its exit status (repeatable)")
    args = parser.parse_args()

    # What went wrong, said at the end, after whatever figures there are.
    failures = [f"{program} {exit_text(status)}" for program, status in args.failed]
    # bench/compare runs each workload in a process of its own: the runs of
    # one memory mode are joined into one table, in the order first met.
    modes = {}
    for path in args.bench_json:
        mode = load_mode(path)
        if mode.problem is not None:
            failures.append(f"{path} ({mode.name} memory): the JSON {mode.problem}")
        failures += [f"{path} ({mode.name} memory): {e}" for e in mode.errors]
        if not mode.table:
            continue
        joined = modes.setdefault(mode.name, Mode(mode.name, {}, mode.huge_pages))
        for key, cell in mode.table.items():
            joined.table.setdefault(key, Cell()).samples += cell.samples
        if joined.huge_pages == "unknown":
            joined.huge_pages = mode.huge_pages
    modes = list(modes.values())
    everything = [key for m in modes for key in m.table]
    sizes = sorted({n for (_, _, n) in everything})
    present = [p for p in PEERS if any(side == p for (_, side, _) in everything)]
    reps = sorted({len(c.samples) for m in modes for c in m.table.values()})
    print(f"memory modes: {', '.join(m.name for m in modes) or 'none'}; repetitions per benchmark: "
          f"{', '.join(map(str, reps)) or '-'}")
    for mode in modes:
        workloads_table(mode.table, sizes, present, mode.name)
        files_tables(mode.table, sizes, mode.name)
        order_table(mode.table, mode.name)
    memory, problem = read_memory(args.memory)
    if problem is not None:
        failures.append(f"{args.memory} (memory per keyed item): the JSON {problem}")
    memory_table(memory, present)
    if modes:
        goals(modes, memory)
        if args.chart:
            chart(modes, present, args.chart)
        if args.markdown:
            markdown(modes, memory, present, args.markdown)
    else:
        print("\nno benchmark figures: no goals, chart or Markdown")
    if failures:
        print("\nFAILED: the figures above are incomplete")
        for failure in failures:
            print(f"  {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
