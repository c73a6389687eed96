#!/usr/bin/env python3
"""The demo in the real window: the launcher under Xvfb, driven through WebKitWebDriver, against
the account server serving the demo release store, signed in as a user who may install all.
The first refresh shows the store's versions; Install on a card shows the progress bar and ends
in the installed state, with the files in the simulated system root."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402  (the shared Xvfb and WebDriver helpers)

ARGS = None
STANDIN_LINKS = ["usr/bin/open", "usr/bin/hdiutil", "usr/bin/ditto", "usr/bin/osascript", "usr/bin/plutil",
                 "usr/sbin/pkgutil", "usr/sbin/installer"]


def card(app_id, inner=""):
    return f'article[data-id="{app_id}"] {inner}'.strip()


class DemoWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvane-demo-window-")
        cls.processes = []
        cls.logs = []
        cls.wd = None
        try:
            cls.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls):
        # The demo store, with a Halation download large enough to be seen in progress.
        store = os.path.join(cls.work, "store")
        shutil.copytree(ARGS.store, store)
        with zipfile.ZipFile(os.path.join(store, "Corvane", "halation", "halation-1.2.0-mac.zip"), "w") as archive:
            archive.writestr("Halation.ofx.bundle/Halation.ofx.bundle/Contents/Info.plist", "<plist/>\n")
            archive.writestr("Halation.ofx.bundle/Halation.ofx.bundle/Contents/Resources/looks.bin", os.urandom(64 << 20))
        database = os.path.join(cls.work, "account.db")
        server_log = open(os.path.join(cls.work, "server.log"), "w")
        cls.logs.append(server_log)
        server = subprocess.Popen([ARGS.server, "--listen", "127.0.0.1:0", "--database", database,
                                   "--release-store", store], stdout=subprocess.PIPE, stderr=server_log,
                                  start_new_session=True)
        cls.processes.append(server)
        line = server.stdout.readline().decode().strip()
        if not line.startswith("listening on "):
            raise AssertionError(f"the server did not start: {line!r}")
        url = line.split()[2]
        token = subprocess.run([ARGS.sign_in, database, "demo@corvane.example", "--all"], capture_output=True,
                               text=True, check=True, timeout=60).stdout.strip()

        home = os.path.join(cls.work, "home")
        data = os.path.join(home, "Library", "Application Support", "com.corvane.launcher")
        os.makedirs(data)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"accountUrl": url}, f)
        with open(os.path.join(data, "account.json"), "w") as f:
            json.dump({"token": token, "email": "demo@corvane.example"}, f)
        cls.root = os.path.join(cls.work, "sysroot")
        for link in STANDIN_LINKS:
            os.makedirs(os.path.dirname(os.path.join(cls.root, link)), exist_ok=True)
            os.symlink(ARGS.standins, os.path.join(cls.root, link))
        os.makedirs(os.path.join(cls.root, "bin"))
        for tool in ("sh", "mkdir", "rm", "rmdir", "ls", "mv"):
            os.symlink(os.path.join("/bin", tool), os.path.join(cls.root, "bin", tool))

        xvfb, display = w.start_xvfb(start_new_session=True)
        cls.processes.append(xvfb)
        env = dict(os.environ, DISPLAY=display, HOME=home, CORVANE_SYSTEM_ROOT=cls.root, CORVANE_STANDINS_QUIET="1",
                   **w.LOOPBACK_PROXY)
        driver_log = open(os.path.join(cls.work, "driver.log"), "w")
        cls.logs.append(driver_log)
        cls.wd, _ = w.start_driven_window(env, ARGS.binary, driver_log, cls.processes)

    @classmethod
    def tearDownClass(cls):
        w.end_session_and_processes(cls.wd, cls.processes)
        for process in cls.processes:
            if process.stdout:
                process.stdout.close()
        for log in cls.logs:
            log.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def script(self, body):
        return self.wd.cmd("POST", "/execute/sync", {"script": body, "args": []})

    def card_text(self, app_id):
        return self.script(f"const c = document.querySelector('{card(app_id)}'); return c ? c.textContent : ''")

    def test_first_refresh_shows_real_versions_and_install_reports_progress_and_ends_installed(self):
        w.wait_for(lambda: "1.2" in self.card_text("halation"), 120, "Halation's latest version from the store")
        self.assertIn("2.3", self.card_text("scriptline"))
        self.assertIn("2.0.1", self.card_text("rigmaster"))

        # The bar is drawn from the "progress" events; under Xvfb WebKitGTK paints about one frame
        # a second, too few to catch the bar itself during a two-second install, so the test holds
        # the page to the events the bar is made of.
        self.script("window.progressSeen = [];"
                    "window.corvane.event.listen('progress', (event) => window.progressSeen.push(event.payload || event));"
                    "return true;")
        install = self.wd.cmd("POST", "/element", {"using": "css selector",
                                                   "value": card("halation", 'button[data-act="install"]')})
        self.wd.cmd("POST", f"/element/{next(iter(install.values()))}/click", {})
        remove = card("halation", 'button[data-act="uninstall"]')
        w.wait_for(lambda: self.script(f"return !!document.querySelector({json.dumps(remove)})"), 120,
                   "Halation's installed state")
        events = self.script("return window.progressSeen")
        phases = [event["phase"] for event in events if event.get("appId") == "halation"]
        self.assertEqual(phases[0], "download")
        self.assertIn("install", phases)
        self.assertEqual(phases[-1], "done")
        downloads = [event for event in events if event.get("phase") == "download" and event.get("total")]
        self.assertTrue(downloads and downloads[-1]["received"] == downloads[-1]["total"], downloads[-1:])
        bundle = os.path.join(self.root, "Library", "OFX", "Plugins", "Halation.ofx.bundle")
        self.assertTrue(os.path.isfile(os.path.join(bundle, "Contents", "Info.plist")),
                        [os.path.join(d, f) for d, _, fs in os.walk(self.root) for f in fs][:20])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--binary", "--server", "--store", "--sign-in", "--standins"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("binary", "server", "sign_in", "standins"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
