#!/usr/bin/env python3
"""One refresh of 100 check_app calls in one process with a 10,000-file pack installed, against
the same refresh with an empty registry: each variant is a fresh process, the two alternate
ROUNDS times; with --records N the registry holds N records, the pack's and N-1 installed apps;
prints the median wall time and the median peak resident memory of each, their
ratios (goal <= 1.2 for both) and one `row` line per measure.

    bench/refresh/run.py [--build build/release] [--rounds 7] [--files 10000] [--checks 100] [--records 1]
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from rows import print_row  # noqa: E402


def refresh(program, files, checks, records=1):
    out = subprocess.run([program, str(files), str(checks), str(records)], check=True, capture_output=True, text=True).stdout
    values = dict(line.split() for line in out.splitlines())
    return float(values["seconds"]), int(values["peak_kib"]) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--checks", type=int, default=100)
    parser.add_argument("--records", type=int, default=1)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench/refresh/corvane-refresh")
    runs = {"pack": [], "empty": []}
    for _ in range(args.rounds):
        runs["pack"].append(refresh(program, args.files, args.checks, args.records))
        runs["empty"].append(refresh(program, 0, args.checks))
    seconds = {k: statistics.median(s for s, _ in r) for k, r in runs.items()}
    peak = {k: statistics.median(m for _, m in r) for k, r in runs.items()}
    for k in runs:
        print(f"{k:5s} median {seconds[k]:.3f} s, peak {peak[k]:.1f} MiB"
              f"  ({', '.join(f'{s:.3f}' for s, _ in runs[k])} s)")
    command = f"bench/refresh/run.py --rounds {args.rounds}"
    measure = f"refresh of {args.checks} check_app, {args.files:,}-file pack installed"
    if args.records > 1:
        command += f" --records {args.records}"
        measure += f", {args.records:,} records"
    print_row(measure + " (time)", f"{seconds['pack']:.3f} s", f"empty registry {seconds['empty']:.3f} s",
              seconds["pack"] / seconds["empty"], "≤ 1.20×", command)
    print_row(measure + " (peak RSS)", f"{peak['pack']:.1f} MiB", f"empty registry {peak['empty']:.1f} MiB",
              peak["pack"] / peak["empty"], "≤ 1.20×", command)


if __name__ == "__main__":
    main()
