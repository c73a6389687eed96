#!/usr/bin/env python3
"""Unpacking a large Deflate zip: corvane-unzip (unpack_zip) against `bsdtar -xf`.

Makes (once) a zip of 10,000 files, about 500 MB compressed, then unpacks it into the same disk
with each program in turn, interleaved, and prints the median wall time, the ratio, and each
program's peak resident memory.

    bench/unzip/unzip_vs_bsdtar.py --build build/bench [--work /tmp/corvane-unzip-bench] [--runs 5]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import time
import zipfile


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
    parser.add_argument("--build", required=True, help="build folder holding bench/unzip/corvane-unzip")
    parser.add_argument("--work", default="/tmp/corvane-unzip-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--megabytes", type=int, default=640, help="uncompressed size (~500 MB compressed)")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    archive = os.path.join(args.work, "bench.zip")
    if not os.path.exists(archive):
        print("making the archive …", flush=True)
        make_archive(archive, args.files, args.megabytes << 20)
    print(f"archive: {os.path.getsize(archive) / 1e6:.0f} MB, {args.files} files")

    corvane = os.path.join(os.path.abspath(args.build), "bench/unzip/corvane-unzip")
    dest = os.path.join(args.work, "out")
    programs = {
        "corvane-unzip": lambda: [corvane, archive, dest],
        "bsdtar -xf": lambda: ["bsdtar", "-xf", archive, "-C", dest],
    }
    results = {name: [] for name in programs}
    for _ in range(args.runs):
        for name, command in programs.items():
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            results[name].append(run(command(), args.work))
    shutil.rmtree(dest, ignore_errors=True)

    for name, runs in results.items():
        times = [t for t, _ in runs]
        print(f"{name:14s} median {statistics.median(times):6.2f} s  (min {min(times):.2f}, max {max(times):.2f})"
              f"  peak RSS {max(m for _, m in runs) / 1024:.1f} MiB")
    ratio = statistics.median(t for t, _ in results["corvane-unzip"]) / statistics.median(
        t for t, _ in results["bsdtar -xf"])
    print(f"ratio corvane-unzip / bsdtar: {ratio:.3f}")


if __name__ == "__main__":
    main()
