#!/usr/bin/env python3
"""The demo in the real window: the launcher under Xvfb, driven through WebKitWebDriver, against
the account server serving the demo release store, signed in as a user who may install all.
The first refresh shows the store's versions; Install on a card shows the progress bar and ends
in the installed state, with the files in the simulated system root. Started from its bundle in
the system root's /Applications, as the demo starts it, "Update & restart" installs the store's
newer launcher and runs it in place of the old one."""
import argparse
import json
import os
import plistlib
import shutil
import signal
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


class Demo:
    """The account server on the demo store, a user signed in who may install all, a system root
    with the stand-ins, and the window driven on a display of its own."""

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
    def prepare_store(cls, store):
        """Changes the copy of the demo store that this test serves."""

    @classmethod
    def binary(cls):
        return ARGS.binary

    @classmethod
    def start(cls):
        store = os.path.join(cls.work, "store")
        shutil.copytree(ARGS.store, store)
        cls.prepare_store(store)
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
        cls.env = dict(os.environ, DISPLAY=display, HOME=home, CORVANE_SYSTEM_ROOT=cls.root, CORVANE_STANDINS_QUIET="1",
                       **w.LOOPBACK_PROXY)
        cls.wd = cls.drive(cls.binary())

    @classmethod
    def drive(cls, binary):
        """A new WebDriver session on the window of `binary`."""
        driver_log = open(os.path.join(cls.work, f"driver-{len(cls.logs)}.log"), "w")
        cls.logs.append(driver_log)
        wd, _ = w.start_driven_window(cls.env, binary, driver_log, cls.processes)
        return wd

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

    def click(self, selector):
        element = self.wd.cmd("POST", "/element", {"using": "css selector", "value": selector})
        self.wd.cmd("POST", f"/element/{next(iter(element.values()))}/click", {})


class DemoWindowTest(Demo, unittest.TestCase):
    @classmethod
    def prepare_store(cls, store):
        # A Halation download large enough to be seen in progress.
        with zipfile.ZipFile(os.path.join(store, "Corvane", "halation", "halation-1.2.0-mac.zip"), "w") as archive:
            archive.writestr("Halation.ofx.bundle/Halation.ofx.bundle/Contents/Info.plist", "<plist/>\n")
            archive.writestr("Halation.ofx.bundle/Halation.ofx.bundle/Contents/Resources/looks.bin",
                             os.urandom(64 << 20))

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
        self.click(card("halation", 'button[data-act="install"]'))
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


def running(executable):
    """The ids of the processes that run `executable`."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == executable:
                found.append(int(entry))
        except OSError:
            pass  # ended meanwhile, or not ours to look at
    return found


class DemoUpdateTest(Demo, unittest.TestCase):
    """The launcher started from its bundle in /Applications, as the demo starts it."""

    @classmethod
    def binary(cls):
        applications = os.path.join(cls.root, "Applications")
        os.makedirs(applications, exist_ok=True)
        shutil.copytree(ARGS.bundle, os.path.join(applications, "Corvane.app"), symlinks=True)
        cls.executable = os.path.join(applications, "Corvane.app", "Contents", "MacOS", "Corvane")
        return cls.executable

    @classmethod
    def tearDownClass(cls):
        # The launcher the update started runs in a session of its own.
        for pid in running(getattr(cls, "executable", "")):
            os.kill(pid, signal.SIGKILL)
        super().tearDownClass()

    def test_update_and_restart_runs_the_installed_version(self):
        before = running(self.executable)
        self.assertEqual(len(before), 1, before)
        w.wait_for(lambda: self.script("return !document.getElementById('suite-banner').hidden"), 120,
                   "the banner offering the newer launcher")
        self.click("#suite-banner-btn")

        # The old process ends and the bundle's new executable runs in its place.
        w.wait_for(lambda: before[0] not in running(self.executable) and running(self.executable), 120,
                   "the launcher to restart")
        with open(os.path.join(self.root, "Applications", "Corvane.app", "Contents", "Info.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f)["CFBundleShortVersionString"], "0.21.0")

        # The launcher that runs now is the installed version, and has no update to offer.
        for pid in running(self.executable):
            os.kill(pid, signal.SIGKILL)
        self.__class__.wd = self.wd = self.drive(self.executable)
        self.assertEqual(self.wd.outcome("window.corvane.invoke('get_context', {})")["value"]["version"], "0.21.0")
        self.assertEqual(self.wd.outcome("window.corvane.invoke('check_suite_update', {})"), {"value": None})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--binary", "--server", "--store", "--sign-in", "--standins", "--bundle"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("binary", "server", "sign_in", "standins", "bundle"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
