"""End-to-end harness: the real program driven through WebKitWebDriver.

The tests run under one X server (xvfb-run, see scripts/test.d/40-e2e.sh). Each
`Program` starts WebKitWebDriver with a temporary HOME and XDG_DATA_HOME and with
QUENFALL_AUTOMATION=1; the WebDriver session then starts the program itself. The
first browsing context of a session is the window `main`; WebDriver's new-window
request opens an editor window labelled "editor-<uuid>".

    with Program() as app:
        app.invoke("main", "focus_editor")          # {"ok": None}
        editor = app.open_editor_window()           # "editor-…"
        app.collect(editor, "ping")
        app.emit_to("main", editor, "ping", {"n": 1})
        app.wait_for_events(editor, "ping", 1)

Only the Python standard library is used.
"""

import contextlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("QUENFALL_BINARY",
                        os.path.join(ROOT, "build", "release", "src", "shell", "quenfall"))
DRIVER = os.environ.get("QUENFALL_WEBDRIVER", "WebKitWebDriver")


class WebDriverError(Exception):
    pass


def _children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _wait_gone(pids, timeout):
    deadline = time.monotonic() + timeout
    while any(_alive(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)


def web_processes(pid):
    """The WebKit web processes that the program `pid` has started."""
    found = []
    for child in _children(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(child)
        except OSError:
            pass
    return found


@contextlib.contextmanager
def temporary_folder(prefix="quenfall-e2e-"):
    """A new empty folder, removed with everything in it afterwards."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def launch(home, env=None, unset=()):
    """Starts the program directly, without WebDriver, with HOME and XDG_DATA_HOME
    in `home` and the variables in `unset` removed; returns the process (stderr
    piped)."""
    full = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CACHE_HOME=os.path.join(home, "cache"), **(env or {}))
    for name in ("QUENFALL_AUTOMATION",) + tuple(unset):
        full.pop(name, None)
    return subprocess.Popen([BINARY], env=full, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """A minimal W3C WebDriver client over HTTP."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                reply = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as e:
            reply = json.loads(e.read() or b"{}")
            value = reply.get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}")
        return reply.get("value")


class Program:
    """The program under WebDriver with its own HOME and XDG_DATA_HOME.

    Pass `home` to start again on the data of an earlier run (a restart)."""

    def __init__(self, home=None, env=None):
        """`env` adds environment variables for the driver and the program."""
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="quenfall-e2e-")
        self.data_home = os.path.join(self.home, "data")
        self.extra_env = env or {}
        self.driver_process = None
        self.driver = None
        self.session = None
        self._handles = {}  # label -> WebDriver window handle

    # -- life --------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def start(self):
        os.makedirs(self.data_home, exist_ok=True)
        port = _free_port()
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data_home,
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   QUENFALL_AUTOMATION="1", **self.extra_env)
        self.driver_process = subprocess.Popen(
            [DRIVER, f"--port={port}"], env=env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.driver = WebDriver(port)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)
        created = self.driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": BINARY, "args": []}}}})
        self.session = created["sessionId"]
        self._handles = {"main": self._call("GET", "/window")}

    def stop(self):
        """Ends the session, which closes the program, and stops the driver once the
        program's helper processes are gone (the network process writes local
        storage out as it ends)."""
        if self.session:
            program = self.program_pid()
            helpers = _children(program) if program else []
            try:
                self._call("DELETE", "")
            except (WebDriverError, OSError):
                pass
            self.session = None
            _wait_gone(([program] if program else []) + helpers, timeout=15)
        if self.driver_process:
            try:
                os.killpg(self.driver_process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.driver_process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver_process.pid, signal.SIGKILL)
                self.driver_process.wait()
            self.driver_process = None

    def program_pid(self):
        """The program's process id (a child of the driver)."""
        out = subprocess.run(["pgrep", "-P", str(self.driver_process.pid), "-f", BINARY],
                             capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None

    # -- windows -----------------------------------------------------------

    def _call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, f"/session/{self.session}{path}", body, timeout)

    def handles(self):
        return self._call("GET", "/window/handles")

    def switch_to(self, label):
        """Makes the window with this label the current one."""
        handle = self._handles.get(label)
        if handle not in self.handles():
            self.refresh_labels()
            handle = self._handles.get(label)
        if handle is None:
            raise WebDriverError(f"no window labelled {label}")
        self._call("POST", "/window", {"handle": handle})

    def _learn_label(self, handle):
        """Switches to the window `handle` and learns its label from its page."""
        self._call("POST", "/window", {"handle": handle})
        label = self._call("POST", "/execute/sync", {
            "script": "return window.__QUENFALL__.currentWindow.label", "args": []})
        self._handles[label] = handle
        return label

    def refresh_labels(self):
        """Learns the label of every window from its page."""
        self._handles = {}
        for handle in self.handles():
            self._learn_label(handle)
        return sorted(self._handles)

    def open_editor_window(self):
        """Opens an editor window through WebDriver's new-window; returns its label."""
        return self._learn_label(self._call("POST", "/window/new", {"type": "window"})["handle"])

    def close_window(self, label):
        self.switch_to(label)
        self._call("DELETE", "/window")
        self._handles.pop(label, None)

    def click(self, label, css):
        """Clicks the first element matching `css`, as the user would."""
        self.switch_to(label)
        element = self._call("POST", "/element", {"using": "css selector", "value": css})
        key = next(iter(element))
        self._call("POST", f"/element/{element[key]}/click", {})

    def inner_size(self, label):
        return tuple(self.execute(label, "return [window.innerWidth, window.innerHeight]"))

    def set_window_size(self, label, width, height):
        self.switch_to(label)
        return self._call("POST", "/window/rect", {"width": width, "height": height})

    # -- scripts and the page interface -------------------------------------

    def execute(self, label, script, *args):
        self.switch_to(label)
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, label, script, *args, timeout=60):
        """Runs `script` with a callback `done` as its last argument."""
        self.switch_to(label)
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self._call("POST", "/execute/async", {"script": body, "args": list(args)},
                          timeout=timeout)

    def invoke(self, label, name, args=None):
        """Calls `invoke` in the window's page: {"ok": value} or {"error": text}."""
        return self.execute_async(label, """
            window.__QUENFALL__.invoke(arguments[0], arguments[1]).then(
              (value) => done({ok: value === undefined ? null : value}),
              (error) => done({error: error, type: typeof error}));
        """, name, args if args is not None else {})

    def collect(self, label, event, target=None):
        """Starts keeping the window's `event` deliveries for `events`."""
        return self.execute_async(label, """
            const [event, target] = arguments;
            window.__e2eEvents = window.__e2eEvents || {};
            window.__e2eEvents[event] = window.__e2eEvents[event] || [];
            const options = target === null ? undefined : {target};
            window.__QUENFALL__.listen(event, (e) => window.__e2eEvents[event].push(e), options)
              .then(() => done(true), (error) => done(String(error)));
        """, event, target)

    def events(self, label, event):
        return self.execute(label, """
            return (window.__e2eEvents && window.__e2eEvents[arguments[0]]) || [];
        """, event)

    def wait_for_events(self, label, event, count, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            got = self.events(label, event)
            if len(got) >= count or time.monotonic() > deadline:
                return got
            time.sleep(0.05)

    def emit(self, label, event, payload=None):
        return self.execute_async(label, """
            window.__QUENFALL__.emit(arguments[0], arguments[1]).then(
              () => done({ok: null}), (error) => done({error}));
        """, event, payload)

    def emit_to(self, label, target, event, payload=None):
        return self.execute_async(label, """
            window.__QUENFALL__.emitTo(arguments[0], arguments[1], arguments[2]).then(
              () => done({ok: null}), (error) => done({error}));
        """, target, event, payload)


def find_windows(title):
    """X windows whose title is exactly `title`, visible ones only."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                            "^" + re.escape(title) + "$"], capture_output=True, text=True)
    return found.stdout.split()


def press_close_button(title):
    """Asks the window titled exactly `title` to close, as a window manager does when
    the user presses its close button (a WM_DELETE_WINDOW message)."""
    import ctypes
    found = find_windows(title)
    if len(found) != 1:
        raise WebDriverError(f"expected one window titled {title!r}, found {len(found)}")
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise WebDriverError("cannot open the X display")
    try:
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = int(found[0])
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, int(found[0]), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
