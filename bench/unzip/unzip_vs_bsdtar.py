#!/usr/bin/env python3
"""Unpacking a large Deflate zip: corvane-unzip (unpack_zip) against `bsdtar -xf`.

Makes (once) a zip of 10,000 files, about 500 MB compressed, then unpacks it into the same disk
with each program in turn, interleaved, and prints the median wall time, the ratio, and each
program's peak resident memory. Each destination depth given lies that many more folders down
(0: right in the work folder), to show that the cost of an entry does not grow with it; one
`row` line per depth.

    bench/unzip/unzip_vs_bsdtar.py [--build build/release] [--work /tmp/corvane-unzip-bench] [--runs 5]
                                   [--depths 0,12]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import time
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from rows import print_row  # noqa: E402


def make_archive(path, files, total_bytes):
    rng = random.Random(1)
    words = [b"frame ", b"shot ", b"scene ", b"grade ", b"render ", b"clip ", b"timeline ", b"colour ",
             b"fusion ", b"node ", b"title ", b"effect ", b"audio ", b"\n"]
    pool = b"".join(rng.choice(words) + (str(rng.randrange(100000)).encode() + b" " if rng.random() < 0.2 else b"")
                    for _ in range(300000))
    per_file = total_bytes // files
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for i in range(files):
            noise = os.urandom(per_file * 3 // 4)  # incompressible part
            start = rng.randrange(len(pool) - per_file)
            text = pool[start:start + per_file - len(noise)]
            info = zipfile.ZipInfo(f"pack/folder{i % 100:02d}/file{i:05d}.bin", date_time=(2024, 1, 1, 0, 0, 0))
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, noise + text)
    os.rename(tmp, path)


def run(command, work):
    """Wall time, and peak resident memory (KiB) as GNU time reports it: the rusage of a child
    forked from Python would count the interpreter's pages from before the exec."""
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", report] + command)
    elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{command[0]} failed with status {status}")
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release", help="build folder holding bench/unzip/corvane-unzip")
    parser.add_argument("--work", default="/tmp/corvane-unzip-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--megabytes", type=int, default=640, help="uncompressed size (~500 MB compressed)")
    parser.add_argument("--depths", default="0,12", help="extra folders above the destination, comma-separated")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    archive = os.path.join(args.work, "bench.zip")
    if not os.path.exists(archive):
        print("making the archive …", flush=True)
        make_archive(archive, args.files, args.megabytes << 20)
    print(f"archive: {os.path.getsize(archive) / 1e6:.0f} MB, {args.files} files")

    corvane = os.path.join(os.path.abspath(args.build), "bench/unzip/corvane-unzip")
    depths = [int(d) for d in args.depths.split(",")]
    programs = {
        "corvane-unzip": lambda dest: [corvane, archive, dest],
        "bsdtar -xf": lambda dest: ["bsdtar", "-xf", archive, "-C", dest],
    }
    results = {(name, depth): [] for depth in depths for name in programs}
    for _ in range(args.runs):
        for depth in depths:
            dest = os.path.join(args.work, "out", *[f"level{i:02d}" for i in range(depth)])
            for name, command in programs.items():
                shutil.rmtree(os.path.join(args.work, "out"), ignore_errors=True)
                os.makedirs(dest)
                results[(name, depth)].append(run(command(dest), args.work))
    shutil.rmtree(os.path.join(args.work, "out"), ignore_errors=True)

    size = f"{os.path.getsize(archive) / 1e6:.0f} MB / {args.files:,} files"
    for depth in depths:
        print(f"destination {depth} folders further down:")
        for name in programs:
            runs = results[(name, depth)]
            times = [t for t, _ in runs]
            print(f"  {name:14s} median {statistics.median(times):6.2f} s  (min {min(times):.2f}, max {max(times):.2f})"
                  f"  peak RSS {max(m for _, m in runs) / 1024:.1f} MiB")
        ours = statistics.median(t for t, _ in results[("corvane-unzip", depth)])
        theirs = statistics.median(t for t, _ in results[("bsdtar -xf", depth)])
        print(f"  ratio corvane-unzip / bsdtar: {ours / theirs:.3f}")
        where = "shallow destination" if depth == 0 else f"destination {depth} folders deeper"
        print_row(f"unzip {size}, {where} (time)", f"{ours:.2f} s", f"bsdtar -xf {theirs:.2f} s", ours / theirs,
                  "≤ 1.05×", f"bench/unzip/unzip_vs_bsdtar.py --runs {args.runs} --depths {depth}")

if __name__ == "__main__":
    main()
