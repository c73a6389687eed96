#!/usr/bin/env python3
"""A 1 GiB download through download_installers against `curl -s -o` of the same address, from
the tests' loopback relay, with HOME on tmpfs (/dev/shm) so the disk does not set the pace. The
relay redirects the asset to nginx serving the file from tmpfs, so the server does not set the
pace either (without nginx, the relay serves it itself, at its own speed).
The two alternate ROUNDS times in one process; prints the median throughput of each, their
ratio (goal >= 0.95), the CPU time each spends per GiB (steadier than the wall time on a loaded
machine) and the peak memory of each, and one `row` line per measure. From nginx, each round also
saves the same file from a release that publishes its SHA-256, checked as it streams: the time of
that download against the unchecked one is the cost of the check (goal <= 1.05) at a pace set
by nothing but the launcher itself.

    bench/download_installers/run.py [--build build/release] [--rounds 5] [--mebibytes 1024]
"""
import argparse
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from rows import print_row  # noqa: E402


def start_nginx(work, size):
    """nginx serving a file of `size` bytes from `work`; answers its address, its pid file and
    the file's SHA-256 in hexadecimal."""
    www = os.path.join(work, "www")
    os.makedirs(www)
    block = os.urandom(1 << 20)
    sha256 = hashlib.sha256()
    with open(os.path.join(www, "asset.bin"), "wb") as f:
        for _ in range(size >> 20):
            f.write(block)
            sha256.update(block)
    os.chmod(work, 0o755)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write(f"""worker_processes 2; daemon on; pid {work}/nginx.pid; error_log {work}/nginx.err;
events {{ worker_connections 64; }}
http {{ access_log off; sendfile on; default_type application/octet-stream;
  server {{ listen 127.0.0.1:{port}; root {www}; }} }}
""")
    subprocess.run(["nginx", "-c", os.path.join(work, "nginx.conf"), "-p", work], check=True)
    for _ in range(50):
        if os.path.exists(os.path.join(work, "nginx.pid")):
            break
        time.sleep(0.1)
    return f"http://127.0.0.1:{port}/asset.bin", os.path.join(work, "nginx.pid"), sha256.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mebibytes", type=int, default=1024)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench/download_installers/corvane-download-installers")
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="corvane-download-", dir=shm) as work:
        os.chmod(work, 0o755)  # nginx's workers run as another user
        command = [program, os.path.join(work, "home"), str(args.mebibytes), str(args.rounds)]
        pid_file = None
        if shutil.which("nginx"):
            url, pid_file, sha256 = start_nginx(os.path.join(work, "nginx"), args.mebibytes << 20)
            command += [url, sha256]
        try:
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                raise SystemExit(f"{' '.join(command)} failed: {done.stderr.strip()}")
            out = done.stdout
        finally:
            if pid_file and os.path.exists(pid_file):
                os.kill(int(open(pid_file).read()), signal.SIGTERM)
        server = "nginx" if pid_file else "the test relay"
    runs = {"ours": [], "curl": []}
    checked = []
    for line in out.splitlines():
        who, seconds, kib, cpu = line.split()
        (checked if who == "checked" else runs[who]).append((float(seconds), int(kib), float(cpu)))
    mb = (args.mebibytes << 20) / 1e6
    speed = {who: mb / statistics.median(s for s, _, _ in r) for who, r in runs.items()}
    peak = {who: max(k for _, k, _ in r) / 1024 for who, r in runs.items()}
    cpu = {who: statistics.median(c for _, _, c in r) / (args.mebibytes / 1024) for who, r in runs.items()}
    for who in runs:
        print(f"{who:5s} median {speed[who]:7.0f} MB/s  CPU {cpu[who]:.2f} s/GiB  peak {peak[who]:6.1f} MiB"
              f"  ({', '.join(f'{s:.2f}' for s, _, _ in runs[who])} s)")
    command = f"bench/download_installers/run.py --rounds {args.rounds} --mebibytes {args.mebibytes}"
    size = f"{args.mebibytes / 1024:g} GiB" if args.mebibytes >= 1024 else f"{args.mebibytes} MiB"
    print_row(f"{size} download_installers from {server}, loopback, HOME on tmpfs (throughput)", f"{speed['ours']:,.0f} MB/s",
              f"curl -s -L -o {speed['curl']:,.0f} MB/s", speed["ours"] / speed["curl"], "≥ 0.95×", command)
    print_row(f"{size} download_installers: CPU time (user + system) per GiB", f"{cpu['ours']:.2f} s",
              f"curl -s -L -o {cpu['curl']:.2f} s", cpu["ours"] / cpu["curl"], "—", command)
    print_row(f"{size} download_installers: peak memory (growth while downloading)", f"{peak['ours']:.1f} MiB",
              f"curl -s -L -o {peak['curl']:.1f} MiB", peak["ours"] / peak["curl"], "flat", command)
    if checked:
        with_check = statistics.median(s for s, _, _ in checked)
        without = statistics.median(s for s, _, _ in runs["ours"])
        print(f"checked median {mb / with_check:7.0f} MB/s  ({', '.join(f'{s:.2f}' for s, _, _ in checked)} s)")
        print_row(f"{size} download_installers with digest check vs without, from nginx, HOME on tmpfs (time)",
                  f"{with_check:.2f} s", f"the same without check {without:.2f} s", with_check / without, "≤ 1.05×",
                  command)


if __name__ == "__main__":
    main()
