#!/usr/bin/env python3
"""The launcher window under Xvfb, driven through WebKitWebDriver.

The shell is started by the driver with --automation, the switch that lets a WebDriver session
take over its web view. /usr/bin/open is a script in a temporary system root that logs what
the window asked it to open.
"""
import argparse
import http.client
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

ARGS = None
PAGE_ORIGIN = "corvane://app"
CONTROL, SHIFT, ALT = "\ue009", "\ue008", "\ue00a"

FAKE_OPEN = """#!/bin/sh
printf '%s\\n' "$*" >> "{log}"
"""


def write_loopback_settings(home):
    """Points the page's refresh at a closed loopback port: the window never leaves this machine."""
    folder = os.path.join(home, "Library", "Application Support", "com.corvane.launcher")
    os.makedirs(folder)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"catalogUrl": "http://127.0.0.1:9/catalog.json", "accountUrl": "http://127.0.0.1:9"}, f)


# Whatever the program fetches goes through a proxy on a closed loopback port.
LOOPBACK_PROXY = {name: "http://127.0.0.1:9" for name in
                  ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy")}
LOOPBACK_PROXY.update(no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")


def start_xvfb(**popen_options):
    """A virtual screen on a free display number: (process, ":N")."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            **popen_options)
    os.close(write_fd)
    with os.fdopen(read_fd) as r:
        display = ":" + r.readline().strip()
    if display == ":":
        xvfb.kill()
        xvfb.wait(timeout=60)
        raise AssertionError("Xvfb reported no display")
    return xvfb, display


def listening_port(pid):
    """The TCP port process `pid` listens on, or None while it listens on none."""
    sockets = set()
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return None
    for fd in descriptors:
        try:
            sockets.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass  # closed meanwhile
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and f"socket:[{fields[9]}]" in sockets:  # 0A: listening
                    return int(fields[1].rsplit(":", 1)[1], 16)
    return None


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def wait_for_line(stream, expected, timeout):
    """Reads `stream` until a line equal to `expected`; false at its end or after `timeout`."""
    deadline = time.monotonic() + timeout
    fd = stream.fileno()
    pending = b""
    while (left := deadline - time.monotonic()) > 0:
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            return False
        pending += chunk
        *lines, pending = pending.split(b"\n")
        if any(line.strip() == expected.encode() for line in lines):
            return True
    return False


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read().decode()}") from None

    def cmd(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def run_async(self, body):
        """Runs `body` as an async function in the page and returns what it returns."""
        script = ("const done = arguments[arguments.length - 1];"
                  f"(async () => {{ {body} }})().then((v) => done({{ok: v}}), (e) => done({{error: String(e)}}));")
        result = self.cmd("POST", "/execute/async", {"script": script, "args": []})
        if "error" in result:
            raise AssertionError(f"page script failed: {result['error']}")
        return result.get("ok")

    def outcome(self, expression):
        """{"value": …} or {"rejected": …} of a promise-valued expression in the page."""
        return self.run_async(f"try {{ return {{value: await ({expression})}}; }} "
                              f"catch (e) {{ return {{rejected: e}}; }}")


# WebKitWebDriver picks the browser's inspector port by binding port 0 and closing it again; on a
# busy machine another process can take that port before the browser binds it, and the session
# then never starts. A new driver picks a new port.
SESSION_ATTEMPTS = 3


def start_driven_window(env, binary, log, processes):
    """WebKitWebDriver with `env`, and a session that starts `binary` with the automation switch:
    (driver, session's capabilities). Each driver joins `processes`; the driver of a failed
    attempt is ended before the next, and the error after the last names every attempt's
    failure and shows the driver's log."""
    failures = []
    for attempt in range(1, SESSION_ATTEMPTS + 1):
        # Port 0: the driver binds a port of its own choosing, which no other process can take
        # between a pick and the bind, and the test reads it from /proc.
        driver = subprocess.Popen(["WebKitWebDriver", "--port=0", "--host=127.0.0.1"], env=env,
                                  stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        processes.append(driver)
        try:
            return start_webdriver_session(driver, binary)
        except (OSError, AssertionError, http.client.HTTPException) as e:
            failures.append(f"attempt {attempt}: {type(e).__name__}: {e}")
            end_processes([driver])
            processes.remove(driver)
    log.flush()
    with open(log.name, errors="replace") as f:
        driver_log = f.read()[-4000:]
    raise AssertionError("no WebDriver session:\n" + "\n".join(failures) + "\n--- WebKitWebDriver's log ---\n" +
                         driver_log)


def start_webdriver_session(driver, binary):
    """Waits for `driver` to listen and be ready, then starts the session: (driver, capabilities)."""
    def port():
        if driver.poll() is not None:
            raise AssertionError(f"WebKitWebDriver ended with code {driver.returncode}")
        return listening_port(driver.pid)
    wd = WebDriver(wait_for(port, 20, "WebKitWebDriver to listen"))

    def ready():
        try:
            return wd.request("GET", "/status", timeout=5).get("ready")
        except (OSError, AssertionError, http.client.HTTPException):
            return False
    wait_for(ready, 20, "WebKitWebDriver to be ready")

    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
        "binary": binary, "args": ["--automation"]}}}}
    session = wd.request("POST", "/session", caps, timeout=60)
    wd.session = session["sessionId"]
    wd.cmd("POST", "/timeouts", {"script": 30000})
    return wd, session["capabilities"]


def end_session_and_processes(wd, processes):
    """Ends the WebDriver session, then each process group, the newest first."""
    if wd and wd.session:
        try:
            wd.request("DELETE", f"/session/{wd.session}", timeout=10)
        except (OSError, AssertionError, http.client.HTTPException):
            pass
    end_processes(processes)


def end_processes(processes):
    """Ends each process group, the newest first."""
    for process in reversed(processes):
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=60)


def descendants(pid):
    """The ids of every process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue  # ended meanwhile
        children.setdefault(parent, []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def top_level_window(env):
    """The id of the program's window: the largest of its class, as its own hidden window is tiny
    and a dialog smaller."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, timeout=10,
                          check=True).stdout
    sizes = {}
    for line in tree.splitlines():
        match = re.match(r'\s*(0x[0-9a-f]+) .*\("corvane" "Corvane"\)\s+(\d+)x(\d+)', line)
        if match and int(match.group(2)) > 100:
            sizes[match.group(1)] = int(match.group(2)) * int(match.group(3))
    if not sizes:
        raise AssertionError("no top-level window of class Corvane:\n" + tree)
    return max(sizes, key=sizes.get)


def dialogs(env, role=None):
    """The ids of the window's dialogs on screen titled "Corvane" (with that role, when given)."""
    main = int(top_level_window(env), 16)
    shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvane$"], env=env,
                           capture_output=True, text=True, timeout=10).stdout.split()
    found = []
    for window in shown:
        props = subprocess.run(["xprop", "-id", window, "WM_TRANSIENT_FOR", "WM_WINDOW_ROLE"], env=env,
                               capture_output=True, text=True, timeout=10).stdout
        transient = re.search(r"WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)", props)
        if transient and int(transient.group(1), 16) == main and (role is None or f'"{role}"' in props):
            found.append(window)
    return found


def press(env, window, key):
    """Gives `window` the keyboard and presses `key` there."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True, timeout=30)
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=env, check=True, timeout=30)


def kill_and_reap(*processes):
    """Kills each process that was started (None for one that was not) and closes its pipe."""
    for process in processes:
        if process:
            process.kill()
            process.wait(timeout=60)
            if process.stderr:
                process.stderr.close()


class Lines:
    """What a process writes to a pipe, line by line, read as the test waits for it."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.pending = b""
        self.seen = []

    def wait(self, expected, count, timeout):
        """True once the line `expected` has come `count` times; false at the pipe's end or after `timeout`."""
        deadline = time.monotonic() + timeout
        while self.seen.count(expected) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return False
            self.pending += chunk
            *lines, self.pending = self.pending.split(b"\n")
            self.seen += [line.decode(errors="replace").strip() for line in lines]
        return True


class DrivenWindow:
    """A WebDriver session on the window, with a display, HOME and system root of its own."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvane-window-")
        cls.processes = []
        cls.driver_log = None
        cls.wd = None
        try:
            cls.start_session()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_session(cls):
        home = os.path.join(cls.work, "home")
        write_loopback_settings(home)
        root = os.path.join(cls.work, "sysroot")
        os.makedirs(os.path.join(root, "usr", "bin"))
        cls.open_log = os.path.join(cls.work, "open.log")
        open_path = os.path.join(root, "usr", "bin", "open")
        with open(open_path, "w") as f:
            f.write(FAKE_OPEN.format(log=cls.open_log))
        os.chmod(open_path, 0o755)

        xvfb, cls.display = start_xvfb(start_new_session=True)
        cls.processes.append(xvfb)

        env = dict(os.environ, DISPLAY=cls.display, HOME=home, CORVANE_SYSTEM_ROOT=root, **LOOPBACK_PROXY)
        cls.env = env
        cls.driver_log = open(os.path.join(cls.work, "driver.log"), "w")
        cls.wd, cls.capabilities = start_driven_window(env, ARGS.binary, cls.driver_log, cls.processes)
        wait_for(lambda: cls.wd.cmd("POST", "/execute/sync", {
            "script": "return document.readyState === 'complete' && !!window.corvane", "args": []}),
            30, "the page to load")

    @classmethod
    def tearDownClass(cls):
        end_session_and_processes(cls.wd, cls.processes)
        if cls.driver_log:
            cls.driver_log.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def top_level_window(self):
        return top_level_window(self.env)

    def script(self, body, *args):
        return self.wd.cmd("POST", "/execute/sync", {"script": body, "args": list(args)})


class WindowTest(DrivenWindow, unittest.TestCase):
    def setUp(self):
        open(self.open_log, "w").close()

    def opened(self):
        with open(self.open_log) as f:
            return f.read().splitlines()

    # -- window --------------------------------------------------------------------------------

    def test_window_opens_at_its_size_with_its_title(self):
        self.assertEqual(self.capabilities["browserName"], "Corvane")
        rect = self.wd.cmd("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (1180, 800))
        window = self.top_level_window()
        props = subprocess.run(["xprop", "-id", window, "WM_NAME", "_NET_WM_NAME"], env=self.env,
                               capture_output=True, text=True, timeout=10, check=True).stdout
        self.assertIn('WM_NAME(STRING) = "Corvane"', props)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Corvane"', props)

    def test_window_cannot_be_made_smaller_than_its_minimum(self):
        hints = subprocess.run(["xprop", "-id", self.top_level_window(), "WM_NORMAL_HINTS"], env=self.env,
                               capture_output=True, text=True, timeout=10, check=True).stdout
        self.assertIn("program specified minimum size: 880 by 600", hints)
        try:
            for asked, got in [((300, 200), (880, 600)), ((1000, 500), (1000, 600)), ((960, 700), (960, 700))]:
                rect = self.wd.cmd("POST", "/window/rect", {"width": asked[0], "height": asked[1]})
                self.assertEqual((rect["width"], rect["height"]), got, f"asked for {asked}")
        finally:
            self.wd.cmd("POST", "/window/rect", {"width": 1180, "height": 800})

    def test_questions_are_dialogs_of_the_window_where_cancel_is_the_default(self):
        # The page waits in confirm() until the answer: it asks from a timer, so that WebDriver's
        # own call has returned before the question shows.
        self.script("window.answers = []; window.ask = () => setTimeout(() => "
                    "window.answers.push(confirm('Remove Tool from this computer?')));")
        for key, answers in [("Return", [False]), ("Escape", [False, False]), ("alt+o", [False, False, True])]:
            with self.subTest(key=key):
                self.script("window.ask();")
                shown = wait_for(lambda: dialogs(self.env), 60, "the question")
                self.assertEqual(len(shown), 1, shown)
                press(self.env, shown[0], key)
                wait_for(lambda: not dialogs(self.env), 60, "the question to close")
                self.assertEqual(wait_for(lambda: self.script("return window.answers.length && window.answers"), 60,
                                          "the answer"), answers)

    # -- page files ------------------------------------------------------------------------------

    def test_root_is_served_as_index_html(self):
        with open(os.path.join(ARGS.page_dir, "index.html"), encoding="utf-8") as f:
            source = f.read()
        served = self.wd.run_async("""
            const root = await fetch('/');
            const index = await fetch('/index');
            const missing = await fetch('/missing.js');
            return {root: await root.text(), type: root.headers.get('Content-Type'),
                    index: await index.text(), missing: missing.status};""")
        self.assertEqual(served["root"], source)
        self.assertEqual(served["index"], source)
        self.assertEqual(served["type"], "text/html")
        self.assertEqual(served["missing"], 404)
        self.assertEqual(self.wd.cmd("GET", "/url"), PAGE_ORIGIN + "/index.html")

    # -- commands --------------------------------------------------------------------------------

    def test_get_context_answers_through_the_bridge(self):
        answer = self.wd.outcome("window.corvane.invoke('get_context', {})")["value"]
        self.assertEqual(answer["platform"], "mac")
        self.assertEqual(answer["version"], "0.20.3")
        self.assertIn("catalogUrl", answer["settings"])
        self.assertIn("defaultCatalogUrl", answer)

    def test_first_refresh_renders_the_built_in_catalog(self):
        # Nothing is reachable from here, so load_catalog answers the catalog built into the
        # program, and the page draws a card for each of its seventeen tools.
        with open(os.path.join(ARGS.page_dir, "..", "catalog", "catalog.json"), encoding="utf-8") as f:
            first_name = json.load(f)["apps"][0]["name"]
        cards = lambda: self.wd.cmd("POST", "/execute/sync", {
            "script": "return Array.from(document.querySelectorAll('.app-card'), c => c.textContent)", "args": []})
        wait_for(lambda: len(cards()) >= 17, 60, "the cards of the built-in catalog")
        self.assertEqual(len(cards()), 17)
        self.assertTrue(any(first_name in text for text in cards()), first_name)

    def test_unknown_commands_are_rejected(self):
        for name in ["nope", "Get_context", "get_context "]:
            self.assertEqual(self.wd.outcome(f"window.corvane.invoke({json.dumps(name)}, {{}})"),
                             {"rejected": f"Command {name} not found"})

    def test_message_handler_carries_calls_when_the_scheme_fails(self):
        outcome = self.wd.run_async("""
            const fetch = window.fetch;
            window.fetch = () => Promise.reject(new TypeError('scheme unavailable'));
            try {
              const context = await window.corvane.invoke('get_context', {});
              let rejected = null;
              try { await window.corvane.invoke('nope', {}); } catch (e) { rejected = e; }
              return {context, rejected};
            } finally {
              window.fetch = fetch;
            }""")
        self.assertEqual(outcome["context"]["version"], "0.20.3")
        self.assertEqual(outcome["rejected"], "Command nope not found")

    def test_bytes_payload_carries_no_arguments(self):
        self.assertEqual(
            self.wd.outcome("window.corvane.invoke('opener.open_url', new Uint8Array([104, 116]))"),
            {"rejected": "invalid args `url` for command `opener.open_url`: command opener.open_url expected "
                         "a value for key url but the IPC call used a bytes payload"})

    def test_command_scheme_refuses_other_methods(self):
        status = self.wd.run_async(
            "return (await fetch('corvane-ipc://localhost/get_context', {method: 'PUT', body: '{}'})).status;")
        self.assertEqual(status, 405)

    def test_events_reach_listeners(self):
        received = self.wd.run_async("""
            const seen = [];
            const unlisten = await window.corvane.event.listen('progress', (e) => seen.push(e));
            window.corvane.__deliver('progress', {appId: 'tool', phase: 'done'});
            window.corvane.__deliver('other', {});
            unlisten();
            window.corvane.__deliver('progress', {appId: 'late'});
            return seen;""")
        self.assertEqual(len(received), 1)
        self.assertEqual(received[0]["event"], "progress")
        self.assertEqual(received[0]["payload"], {"appId": "tool", "phase": "done"})

    # -- opener ----------------------------------------------------------------------------------

    def test_page_opener_opens_web_addresses_and_reveals_but_never_opens_paths(self):
        item = os.path.join(self.work, "home")
        outcomes = [
            self.wd.outcome("window.corvane.opener.openUrl('https://corvane.example/help')"),
            self.wd.outcome("window.corvane.opener.openUrl('tel:+15551234')"),
            self.wd.outcome("window.corvane.opener.openUrl('file:///etc/passwd')"),
            self.wd.outcome("window.corvane.opener.openUrl('/etc')"),
            self.wd.outcome(f"window.corvane.opener.revealItem({json.dumps(item)})"),
        ]
        self.assertEqual(outcomes, [
            {"value": None}, {"value": None},
            {"rejected": "Not allowed to open file:///etc/passwd"},
            {"rejected": "Not allowed to open /etc"},
            {"value": None},
        ])
        self.assertEqual(self.opened(), ["-- https://corvane.example/help", "-- tel:+15551234", f"-R -- {item}"])

    def click_link(self, attributes, prevent=False, modifier=None):
        self.wd.cmd("POST", "/execute/sync", {"script": """
            const [attributes, prevent] = arguments;
            const link = document.createElement('a');
            link.id = 'probe';
            link.textContent = 'probe link';
            link.style = 'position:fixed;left:10px;top:10px;padding:20px;background:#fff;z-index:99';
            for (const [k, v] of Object.entries(attributes)) link.setAttribute(k, v);
            if (prevent) link.addEventListener('click', (e) => e.preventDefault());
            document.getElementById('probe')?.remove();
            document.body.append(link);""", "args": [attributes, prevent]})
        element = self.wd.cmd("POST", "/element", {"using": "css selector", "value": "#probe"})
        element_id = next(iter(element.values()))
        if modifier is None:
            self.wd.cmd("POST", f"/element/{element_id}/click", {})
        else:
            pause = {"type": "pause", "duration": 0}
            self.wd.cmd("POST", "/actions", {"actions": [
                {"type": "key", "id": "keyboard", "actions": [
                    {"type": "keyDown", "value": modifier}, pause, pause, pause,
                    {"type": "keyUp", "value": modifier}]},
                {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                    pause,
                    {"type": "pointerMove", "x": 5, "y": 5,
                     "origin": {"element-6066-11e4-a52e-4f735466cecf": element_id}},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}, pause]},
            ]})
            self.wd.cmd("DELETE", "/actions")
        time.sleep(0.5)

    def test_links_to_new_windows_open_in_the_default_handler(self):
        self.click_link({"href": "https://corvane.example/blank", "target": "_blank"})
        wait_for(lambda: self.opened(), 10, "the opener")
        self.assertEqual(self.opened(), ["-- https://corvane.example/blank"])
        self.assertEqual(self.wd.cmd("GET", "/url"), PAGE_ORIGIN + "/index.html")

    def test_links_clicked_with_ctrl_or_shift_open_in_the_default_handler(self):
        self.click_link({"href": "https://corvane.example/ctrl"}, modifier=CONTROL)
        self.click_link({"href": "mailto:team@corvane.example"}, modifier=SHIFT)
        wait_for(lambda: len(self.opened()) == 2, 10, "the opener")
        self.assertEqual(self.opened(), ["-- https://corvane.example/ctrl", "-- mailto:team@corvane.example"])
        self.assertEqual(self.wd.cmd("GET", "/url"), PAGE_ORIGIN + "/index.html")

    def test_links_the_opener_leaves_alone(self):
        self.click_link({"href": "file:///etc/hostname", "target": "_blank"})
        self.click_link({"href": "https://corvane.example/handled", "target": "_blank"}, prevent=True)
        self.assertEqual(self.opened(), [])
        self.assertEqual(self.wd.cmd("GET", "/url"), PAGE_ORIGIN + "/index.html")

    def test_main_frame_never_leaves_the_page(self):
        # A link the user follows goes to the default handler; a script's navigation goes nowhere.
        self.click_link({"href": "https://corvane.example/followed"})
        wait_for(lambda: self.opened(), 10, "the opener")
        self.wd.cmd("POST", "/execute/sync", {"script": "location.href = 'http://127.0.0.1:9/'", "args": []})
        time.sleep(1)
        self.assertEqual(self.wd.cmd("GET", "/url"), PAGE_ORIGIN + "/index.html")
        self.assertEqual(self.opened(), ["-- https://corvane.example/followed"])


class WebProcessEndTest(unittest.TestCase):
    """The page's web process dies: the window loads the page again and says so. Without a
    WebDriver session, which ends with the page's process."""

    def test_the_page_is_loaded_again_and_the_window_says_so(self):
        with tempfile.TemporaryDirectory() as work:
            home = os.path.join(work, "home")
            write_loopback_settings(home)
            xvfb, display = start_xvfb()
            app = None
            try:
                env = dict(os.environ, DISPLAY=display, HOME=home, CORVANE_LOAD_REPORT="print", **LOOPBACK_PROXY)
                app = subprocess.Popen([ARGS.binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                lines = Lines(app.stderr)
                self.assertTrue(lines.wait("corvane: first refresh shown", 1, 120), lines.seen)
                web = [pid for pid in descendants(app.pid) if "WebKitWebProcess" in command_line(pid)]
                self.assertTrue(web, "no web process below the program")
                for pid in web:
                    os.kill(pid, signal.SIGKILL)

                notice = wait_for(lambda: dialogs(env, "page-reloaded"), 60, "the window's notice")
                # The page's first refresh goes through the bridge: the new page is at work.
                self.assertTrue(lines.wait("corvane: first refresh shown", 2, 120), lines.seen)
                self.assertIsNone(app.poll())
                press(env, notice[0], "Return")
                wait_for(lambda: not dialogs(env), 60, "the notice to close")
            finally:
                kill_and_reap(app, xvfb)


class StartupTest(unittest.TestCase):
    """Start-up without the WebDriver session: what a user starting the program sees."""

    def test_no_display_ends_start_up_with_code_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([ARGS.binary], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertTrue(result.stderr.startswith("error while running Corvane: "), result.stderr)

    def test_window_opens_when_the_data_folder_cannot_be_made(self):
        with tempfile.TemporaryDirectory() as home:
            # A file where the data folder's parent should be.
            open(os.path.join(home, "Library"), "w").close()
            xvfb, display = start_xvfb()
            app = None
            try:
                env = dict(os.environ, DISPLAY=display, HOME=home, CORVANE_LOAD_REPORT="print", **LOOPBACK_PROXY)
                app = subprocess.Popen([ARGS.binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.assertTrue(wait_for_line(app.stderr, "corvane: page loaded", 60), "the page never loaded")
                self.assertIsNone(app.poll())
            finally:
                kill_and_reap(app, xvfb)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--page-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
