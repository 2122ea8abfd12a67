"""bench/compare_report.py on small runs written here: a whole run, and runs that a crash, a failed program or a
cut-short file left incomplete, which must still print what they have, say what failed and exit non-zero."""

import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

REPORT = Path(__file__).resolve().parent.parent / "compare_report.py"
BIG = 1_000_000


def bench(workload, side, ns_per_item, n=BIG):
    return {"name": f"{workload}/{side}/{n}", "run_name": f"{workload}/{side}/{n}", "run_type": "iteration",
            "items": n, "real_time": ns_per_item * n, "cpu_time": ns_per_item * n, "time_unit": "ns"}


# Tarnel at half the best peer's time on diff by key, twice it on W2.
BENCHMARKS = [bench("diff_by_key", "tarnel", 10.0), bench("diff_by_key", "map+list", 20.0),
              bench("diff_by_key", "mi-seq+ordered", 30.0), bench("W2_lookup", "tarnel", 40.0),
              bench("W2_lookup", "map+list", 20.0)]
MEMORY = {"memory": [{"side": "tarnel", "n": BIG, "bytes_per_item": 100.0},
                     {"side": "mi-seq+ordered", "n": BIG, "bytes_per_item": 125.0}]}


def run_document(mode):
    return {"context": {"tarnel_memory": mode, "transparent_huge_pages": "never"}, "benchmarks": BENCHMARKS}


@pytest.fixture
def runs(tmp_path):
    """A whole run in both memory modes; a test spoils what it needs."""
    paths = {}
    for mode in ("fresh", "warm"):
        paths[mode] = tmp_path / f"compare-{mode}.json"
        paths[mode].write_text(json.dumps(run_document(mode), indent=2))
    paths["memory"] = tmp_path / "memory.json"
    paths["memory"].write_text(json.dumps(MEMORY))
    return paths


def report(paths, *extra, more_runs=()):
    done = subprocess.run([sys.executable, str(REPORT), str(paths["fresh"]), str(paths["warm"]), *map(str, more_runs),
                           "--memory", str(paths["memory"]), *extra], capture_output=True, text=True, timeout=60)
    assert "Traceback" not in done.stderr, done.stderr
    return done


def goal_cells(out, goal):
    """The cells after the goal's name in its row of the Goals table."""
    line = next(line for line in out.splitlines() if line.startswith(goal))
    return re.split(r"\s{2,}", line[len(goal):].strip())


def test_whole_run_meets_and_misses_goals_and_exits_zero(runs, tmp_path):
    done = report(runs, "--markdown", str(tmp_path / "compare.md"))
    assert done.returncode == 0, done.stdout
    assert "FAILED" not in done.stdout
    assert goal_cells(done.stdout, "diff by key vs best peer") == ["0.50", "0.50", "<= 1.0", "met"]
    assert goal_cells(done.stdout, "W2 lookup vs best peer") == ["2.00", "2.00", "<= 1.0", "MISSED (fresh, warm)"]
    assert goal_cells(done.stdout, "memory per keyed item vs (b)") == ["0.80", "0.80", "<= 1.16", "met"]
    assert "| diff by key vs best peer | 0.50 | 0.50 | <= 1.0 | met |" in (tmp_path / "compare.md").read_text()


def cut(path, keep):
    """Keeps the part of the file before `keep` of its length, as a run killed while writing leaves it."""
    text = path.read_text()
    path.write_text(text[:int(len(text) * keep)])


@pytest.mark.parametrize("spoil, told, figures_kept", [
    (lambda p: p["memory"].unlink(), ["memory.json (memory per keyed item): the JSON cannot be read"], True),
    (lambda p: p["memory"].write_text(""), ["memory.json (memory per keyed item): the JSON is empty"], True),
    (lambda p: cut(p["memory"], 0.6), ["memory.json (memory per keyed item): the JSON is cut short"], True),
    (lambda p: p["warm"].write_text(""), ["compare-warm.json (warm memory): the JSON is empty"], True),
    (lambda p: p["warm"].unlink(), ["compare-warm.json (warm memory): the JSON cannot be read"], True),
    (lambda p: cut(p["fresh"], 0.5), ["compare-fresh.json (fresh memory): the JSON is cut short after"], True),
    (lambda p: [p[m].write_text("{") for m in ("fresh", "warm")], ["the JSON is not JSON"], False),
])
def test_spoilt_json_is_named_and_fails_the_report(runs, spoil, told, figures_kept):
    spoil(runs)
    done = report(runs)
    assert done.returncode == 1, done.stdout
    failed = done.stdout[done.stdout.index("FAILED"):]
    for words in told:
        assert words in failed
    assert ("[fresh] Time per item" in done.stdout or "[warm] Time per item" in done.stdout) == figures_kept


def test_cut_short_run_keeps_its_complete_entries(runs):
    # Cut inside the W2 lookup entries: the diff by key figures stand.
    text = runs["fresh"].read_text()
    runs["fresh"].write_text(text[:text.index('"W2_lookup/map+list')])
    runs["warm"].write_text(runs["fresh"].read_text().replace('"fresh"', '"warm"'))
    done = report(runs)
    assert done.returncode == 1
    assert "cut short after 4 complete entries" in done.stdout
    assert goal_cells(done.stdout, "diff by key vs best peer") == ["0.50", "0.50", "<= 1.0", "met"]
    assert goal_cells(done.stdout, "W2 lookup vs best peer") == ["-", "-", "<= 1.0", "n/a"]


@pytest.mark.parametrize("failed, told", [
    ("tarnel_compare_bench (warm memory):134", "tarnel_compare_bench (warm memory) killed by signal 6 (SIGABRT)"),
    ("tarnel_memory_per_item:139", "tarnel_memory_per_item killed by signal 11 (SIGSEGV)"),
    ("tarnel_compare_bench (fresh memory):1", "tarnel_compare_bench (fresh memory) exited with status 1"),
])
def test_failed_program_is_named_with_its_exit(runs, failed, told):
    done = report(runs, "--failed", failed)
    assert done.returncode == 1
    assert told in done.stdout[done.stdout.index("FAILED"):]
    assert "diff by key vs best peer" in done.stdout  # what it has is still reported


def test_benchmark_that_reported_an_error_is_named(runs):
    document = run_document("warm")
    document["benchmarks"] = BENCHMARKS + [{"name": "W1_append/tarnel/1000000", "run_name": "W1_append/tarnel/1000000",
                                            "run_type": "iteration", "error_occurred": True,
                                            "error_message": "out of memory"}]
    runs["warm"].write_text(json.dumps(document))
    done = report(runs)
    assert done.returncode == 1
    assert "W1_append/tarnel/1000000: out of memory" in done.stdout


def test_runs_of_one_mode_are_joined_per_mode(runs, tmp_path):
    # One file per workload, as bench/compare writes them: W2's figures in a
    # file of their own for each mode, the fresh one also giving a repetition
    # of diff by key that moves its median.
    for mode in ("fresh", "warm"):
        document = run_document(mode)
        document["benchmarks"] = BENCHMARKS[:3]
        runs[mode].write_text(json.dumps(document))
        extra = run_document(mode)
        extra["benchmarks"] = BENCHMARKS[3:] + ([bench("diff_by_key", "tarnel", 40.0)] if mode == "fresh" else [])
        (tmp_path / f"compare-{mode}-W2_lookup.json").write_text(json.dumps(extra))
    done = report(runs, more_runs=[tmp_path / f"compare-{mode}-W2_lookup.json" for mode in ("fresh", "warm")])
    assert done.returncode == 0, done.stdout
    assert "memory modes: fresh, warm; repetitions per benchmark: 1, 2" in done.stdout
    assert goal_cells(done.stdout, "diff by key vs best peer") == ["1.25", "0.50", "<= 1.0", "MISSED (fresh)"]
    assert goal_cells(done.stdout, "W2 lookup vs best peer") == ["2.00", "2.00", "<= 1.0", "MISSED (fresh, warm)"]
