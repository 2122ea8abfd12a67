#!/usr/bin/env python3
"""What including the chief header costs a user's build.

Compiles two one-line files with the given compiler, syntax only: one that
includes <tarnel/Tarnel.h>, and one that includes the four standard headers
a program of its size would include anyway (<map>, <string>, <vector>,
<memory>). The two are compiled in turns, several times each, so that a
change of the machine's load falls on both alike. Prints, for each, the
median CPU time of the compiler (user + system, which another process's load
disturbs less than the wall clock) and the median wall time, the lines the
preprocessor hands the compiler, and the ratio of the medians against the
goal of 2.5. A timing never fails the run: only a file that does not compile
does (exit 1).

    bench/HeaderCost.py [--compiler C++] [--runs N] [-I DIR]... [--json FILE]

The include folders default to this tree's include/ and the generated
headers of build/release/include; `cmake --build --preset release --target
tarnel_header_cost` runs it with the configured compiler and folders.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

GOAL = 2.5
SOURCES = {
    "tarnel": "#include <tarnel/Tarnel.h>\n",
    "standard": "#include <map>\n#include <string>\n#include <vector>\n#include <memory>\n",
}


def compile_once(command):
    """Runs `command`; returns (cpu seconds, wall seconds), or raises on failure."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{errors}")
    return usage.ru_utime + usage.ru_stime, wall


def preprocessed_lines(base, path):
    output = subprocess.run(base + ["-E", str(path)], check=True, capture_output=True).stdout
    return output.count(b"\n")


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--compiler", default=os.environ.get("CXX", "c++"))
    parser.add_argument("--runs", type=int, default=7, help="compiles of each file (default 7)")
    parser.add_argument("-I", dest="includes", action="append", default=None, help="an include folder")
    parser.add_argument("--json", help="also write the figures here")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs takes a positive count")
    if shutil.which(args.compiler) is None:
        parser.error(f"no compiler {args.compiler}")
    includes = args.includes or [str(root / "include"), str(root / "build" / "release" / "include")]
    base = [args.compiler, "-std=c++20"] + [f"-I{d}" for d in includes]

    with tempfile.TemporaryDirectory(prefix="tarnel-header-cost.") as scratch:
        paths = {}
        for name, text in SOURCES.items():
            paths[name] = Path(scratch) / f"{name}.cpp"
            paths[name].write_text(text)
        lines = {name: preprocessed_lines(base, path) for name, path in paths.items()}
        cpu = {name: [] for name in SOURCES}
        wall = {name: [] for name in SOURCES}
        try:
            for _ in range(args.runs):
                for name, path in paths.items():
                    c, w = compile_once(base + ["-fsyntax-only", str(path)])
                    cpu[name].append(c)
                    wall[name].append(w)
        except RuntimeError as failure:
            print(f"HeaderCost: {failure}", file=sys.stderr)
            return 1

    figures = {
        name: {
            "cpu_median_s": statistics.median(cpu[name]),
            "wall_median_s": statistics.median(wall[name]),
            "preprocessed_lines": lines[name],
        }
        for name in SOURCES
    }
    ratio = figures["tarnel"]["cpu_median_s"] / figures["standard"]["cpu_median_s"]
    try:
        load = os.getloadavg()[0]
    except OSError:
        load = float("nan")
    print(f"compiler: {args.compiler}, {args.runs} compiles of each, interleaved; load {load:.1f}")
    for name, label in (("tarnel", "<tarnel/Tarnel.h>"), ("standard", "<map> <string> <vector> <memory>")):
        f = figures[name]
        print(f"  {label:34} cpu {f['cpu_median_s']:.3f} s  wall {f['wall_median_s']:.3f} s  "
              f"{f['preprocessed_lines']:,} lines")
    verdict = "met" if ratio <= GOAL else "missed"
    print(f"Goal: <tarnel/Tarnel.h> at most {GOAL}x the four standard headers: {ratio:.2f}x, {verdict}")
    if args.json:
        Path(args.json).write_text(json.dumps({"ratio": ratio, "goal": GOAL, "load": load, **figures}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
