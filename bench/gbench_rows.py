#!/usr/bin/env python3
"""Rows for bench/run from the Google Benchmark programs: each named set runs its program once
with every case repeated and the repetitions interleaved at random, and compares the medians of
a case and its reference case from that same run.

    bench/gbench_rows.py NAME [--build build/release] [--repetitions 5]
    NAME: record | listing | deflate64 | files | download | pool
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rows import print_row  # noqa: E402


# measure, case, reference case, reference name, how to compare, goal. "time": the ratio is
# ours/reference of the time (lower is better); "speed": reference time/ours, so a ratio above 1
# is faster. "counter:NAME" compares the case's counter NAME with its reference counter (the
# `reference` field) in the same case.
SETS = {
    "record": ("bench/record_layer_bench", [
        ("catalog of 1,000 apps: read + compact write", "RecordLayer_ParseAndWriteCompact",
         "Nlohmann_ParseAndDump", "nlohmann parse + dump", "time", None),
    ]),
    "listing": ("bench/catalog_loading_bench", [
        ("release listing, 100 releases (~500 KB): read into records", "Listing_ReadIntoReleases",
         "Listing_NlohmannDom", "nlohmann DOM parse", "time", None),
        ("load_catalog, 50 ms latency per answer: wall time", "LoadCatalog_SlowRelay/50",
         "latency_sum_ms", "sum of the requests' latencies", "counter:wall_ms", None),
    ]),
    "deflate64": ("bench/unzip/deflate64_bench", [
        ("Deflate64 decode (ours), 7-Zip -mx=9 data", "BM_Deflate64_Ours", "BM_Deflate_Libarchive",
         "libarchive Deflate of the same data", "speed", "≥ 1.00×"),
    ]),
    "files": ("bench/files_install_bench", [
        ("files install of 10,000 files (apply_file_ops)", "BM_ApplyFileOps", "BM_CpA", "cp -a", "time", None),
    ]),
    "download": ("bench/download_bench", [
        ("64 MiB download_asset, loopback (throughput)", "BM_DownloadAsset", "BM_CurlProgram", "curl -s -o", "speed",
         None),
    ]),
    "pool": ("bench/thread_pool_bench", [
        ("worker pool: 100 blocking tasks of 100 ms at once", "BurstOfBlockingTasks/100/100", "one_task_s",
         "one task alone", "counter:real_time_s", None),
    ]),
}


def seconds(run):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def human(value):
    if value >= 1:
        return f"{value:.2f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.1f} ms"
    return f"{value * 1e6:.0f} µs"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("name", choices=sorted(SETS))
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    program, rows = SETS[args.name]
    cases = "|".join(sorted({row[1].split("/")[0] for row in rows} |
                            {row[2].split("/")[0] for row in rows if row[4] in ("time", "speed")}))
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([os.path.join(args.build, program), f"--benchmark_filter=^({cases})(/|$)",
                        f"--benchmark_repetitions={args.repetitions}", "--benchmark_enable_random_interleaving=true",
                        "--benchmark_report_aggregates_only=true", f"--benchmark_out={out.name}",
                        "--benchmark_out_format=json"], check=True, stdout=sys.stderr)
        report = json.load(open(out.name))
    # One repetition has no aggregates: its only run is its median.
    wanted = "median" if args.repetitions > 1 else None
    medians = {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") == wanted and not run.get("error_occurred"):
            medians[run["run_name"]] = run

    def find(case):
        for name, run in medians.items():
            if name == case or name.startswith(case + "/"):
                return run
        raise SystemExit(f"{program}: no result for {case} (skipped or failed)")

    command = f"bench/gbench_rows.py {args.name} --repetitions {args.repetitions}"
    for measure, case, reference, reference_name, compare, goal in rows:
        ours = find(case)
        if compare.startswith("counter:"):
            counter = compare.split(":", 1)[1]
            mine = seconds(ours) if counter == "real_time_s" else ours[counter] / 1e3
            theirs = ours[reference] if reference.endswith("_s") else ours[reference] / 1e3
            print_row(measure, human(mine), f"{reference_name} {human(theirs)}", mine / theirs, goal, command)
            continue
        theirs = find(reference)
        mine_s, theirs_s = seconds(ours), seconds(theirs)
        ratio = mine_s / theirs_s if compare == "time" else theirs_s / mine_s
        print_row(measure, human(mine_s), f"{reference_name} {human(theirs_s)}", ratio, goal, command)


if __name__ == "__main__":
    main()
