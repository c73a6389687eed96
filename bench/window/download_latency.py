#!/usr/bin/env python3
"""When the page learns that a 1 GiB download_installers has ended, against when its file is complete.

The real window under Xvfb, driven through WebKitWebDriver, downloads one 1 GiB asset from the
loopback test relay, started from the page as a click on Download starts it. The file's
completion is seen here by polling its size; the page's knowledge of the end is the moment its
"Saved … to Downloads" toast appears. Prints, per run and as the median, the ratio of the two
times measured from the start (1.0 = the page knows the moment the file is complete).

Usage: bench/window/download_latency.py BINARY RELAY [RUNS=3]
  BINARY  the corvane executable (a release build measures the page, not the sanitizers)
  RELAY   the corvane-test-relay executable (built with the tests)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "window"))
from window_test import FAKE_OPEN, LOOPBACK_PROXY, WebDriver, free_port, start_xvfb, wait_for  # noqa: E402

SIZE = 1 << 30
CATALOG = {"schema": 1, "stages": [], "includes": [], "apps": [{
    "id": "big", "name": "Big", "stage": "post", "kind": "installable", "repo": "Corvane/big",
    "components": [{"id": "app", "label": "Big", "type": "installer", "assets": {"mac": "(?i)^big\\.dmg$"}}],
}]}


def start_relay(relay, work):
    with open(os.path.join(work, "catalog.json"), "w") as f:
        json.dump(CATALOG, f)
    with open(os.path.join(work, "scenario.json"), "w") as f:
        json.dump({"web_root_here": True,
                   "releases": {"Corvane/big": [{"tag": "v1.0.0", "assets": [{"name": "big.dmg", "size": SIZE}]}]},
                   "routes": [{"target": "/catalog.json", "body_file": "catalog.json"}]}, f)
    process = subprocess.Popen([relay, "--scenario", os.path.join(work, "scenario.json")],
                               stdout=subprocess.PIPE, text=True, start_new_session=True)
    return process, process.stdout.readline().strip()


def one_run(binary, base, work, display):
    home = tempfile.mkdtemp(dir=work)
    data = os.path.join(home, "Library", "Application Support", "com.corvane.launcher")
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"catalogUrl": base + "/catalog.json", "accountUrl": base}, f)
    root = os.path.join(home, "sysroot")
    os.makedirs(os.path.join(root, "usr", "bin"))
    with open(os.path.join(root, "usr", "bin", "open"), "w") as f:
        f.write(FAKE_OPEN.format(log=os.path.join(home, "open.log")))
    os.chmod(os.path.join(root, "usr", "bin", "open"), 0o755)
    env = dict(os.environ, DISPLAY=display, HOME=home, CORVANE_SYSTEM_ROOT=root, **LOOPBACK_PROXY)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    wd = WebDriver(port)
    try:
        wait_for(lambda: _ready(wd), 20, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        wd.session = wd.request("POST", "/session", caps, timeout=60)["sessionId"]
        wd.cmd("POST", "/timeouts", {"script": 600000})
        wait_for(lambda: wd.cmd("POST", "/execute/sync", {
            "script": "return document.documentElement.hasAttribute('data-refreshed')", "args": []}), 60, "the first refresh")

        saved = os.path.join(home, "Downloads", "Corvane", "Big", "big.dmg")
        complete = {}

        def watch():
            while "at" not in complete:
                try:
                    if os.path.getsize(saved) >= SIZE:
                        complete["at"] = time.time() * 1000
                        return
                except OSError:
                    pass
                time.sleep(0.002)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        page = wd.run_async("""
            const toasts = document.getElementById("toasts");
            const told = new Promise((resolve) => new MutationObserver((changes, watch) => {
              const texts = Array.from(toasts.children, (t) => t.textContent);
              if (texts.some((t) => t.startsWith("Saved ") || t.startsWith("Big:"))) { watch.disconnect(); resolve(texts); }
            }).observe(toasts, { childList: true }));
            const start = Date.now();
            act("download", appById("big"));
            const texts = await told;
            return { start, told: Date.now(), texts };""")
        watcher.join(timeout=60)
        if not any(t.startswith("Saved 1 file") for t in page["texts"]) or "at" not in complete:
            raise AssertionError(f"the download did not end as expected: {page['texts']}")
        return (page["told"] - page["start"]) / (complete["at"] - page["start"]), complete["at"] - page["start"]
    finally:
        if wd.session:
            try:
                wd.request("DELETE", f"/session/{wd.session}", timeout=10)
            except (OSError, AssertionError):
                pass
        driver.terminate()
        driver.wait(timeout=30)
        shutil.rmtree(home, ignore_errors=True)


def _ready(wd):
    try:
        return wd.request("GET", "/status", timeout=2).get("ready")
    except (OSError, AssertionError):
        return False


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    binary, relay = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix="corvane-latency-")
    xvfb, display = start_xvfb(start_new_session=True)
    relay_process, base = start_relay(relay, work)
    try:
        ratios = []
        for _ in range(runs):
            ratio, file_ms = one_run(binary, base, work, display)
            ratios.append(ratio)
            print(f"file complete after {file_ms:.0f} ms; the page knew after {ratio:.3f} of that", flush=True)
        print(f"median ratio {statistics.median(ratios):.3f} over {runs} runs")
    finally:
        for process in (relay_process, xvfb):
            process.terminate()
            process.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
