"""End-to-end harness: the real program driven through WebKitWebDriver.

The tests run under the Xvfb that run.py starts for each of its runners. Each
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

It also makes what the tests start from: projects made through the core
(`make_project`), chapter records and files, recovery drafts, reference library
files. Only the Python standard library is used.
"""

import contextlib
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import uuid
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("QUENFALL_BINARY",
                        os.path.join(ROOT, "build", "release", "src", "shell", "quenfall"))
DRIVER = os.environ.get("QUENFALL_WEBDRIVER", "WebKitWebDriver")
COMMAND_DRIVER = os.environ.get("QUENFALL_COMMAND_DRIVER",
                                os.path.join(ROOT, "build", "release", "src", "quenfall-driver"))
ARTIFACTS = os.path.join(ROOT, "tests", "e2e", "artifacts")

# WebDriver's key values for the keys that are not characters.
KEYS = {
    "ctrl": "\ue009", "shift": "\ue008", "alt": "\ue00a", "meta": "\ue03d",
    "enter": "\ue007", "backspace": "\ue003", "tab": "\ue004", "escape": "\ue00c",
    "delete": "\ue017", "home": "\ue011", "end": "\ue010", "left": "\ue012",
    "up": "\ue013", "right": "\ue014", "down": "\ue015", "space": " ",
}


def key_value(char):
    """WebDriver's key value for typing `char`. WebKitWebDriver types a line break sent
    as it is ("\\n" or "\\r") as a key of its own, not Enter: the page sees no Enter and
    no paragraph is made, so a line break is sent as the Enter key."""
    return KEYS["enter"] if char in ("\n", "\r") else char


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


# The chat bar is mounted once the start-up document is painted: start-up is over.
STARTED = "!!document.querySelector('.chat-bar')"
# Whether a window's page, of any kind, has started: the workspace has mounted its chat
# bar, the chat window its own bar, the references window marked its body, or the page
# shows why it could not start. The document's load event comes before that: the page
# module is imported afterwards, so until then the page's elements may not exist.
PAGE_STARTED = ("document.readyState === 'complete' && !!document.querySelector("
                "'.chat-bar, body.reference-window, .load-failure')")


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
    """A port for WebKitWebDriver, picked by the kernel at random among the free ones, so
    runs side by side (in one runner or in several at once) do not pick the same one."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """A minimal W3C WebDriver client over HTTP."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None, timeout=180):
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
        deadline = time.monotonic() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)
        created = self.driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": BINARY, "args": []}}}}, timeout=180)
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
            _wait_gone(([program] if program else []) + helpers, timeout=30)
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

    def _call(self, method, path, body=None, timeout=180):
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

    def click(self, label, css, timeout=10):
        """Clicks the first element matching `css`, as the user would.

        A page that draws a list again replaces its elements; when that happens between
        finding the element and clicking it, WebDriver refuses the stale one before any
        click is sent, so the element is found again, as the user would click what is
        shown now."""
        self.switch_to(label)
        deadline = time.monotonic() + timeout
        while True:
            try:
                element = self._call("POST", "/element", {"using": "css selector", "value": css})
                key = next(iter(element))
                self._call("POST", f"/element/{element[key]}/click", {})
                return
            except WebDriverError as error:
                if "stale element" not in str(error) or time.monotonic() > deadline:
                    raise

    def click_ending_program(self, label, css, timeout=20):
        """Clicks a control that ends the program; answers whether the program ended within
        `timeout` seconds. WebDriver can lose the click's answer with the program, so a
        failed click counts only when the program is still running afterwards."""
        failure = None
        try:
            self.click(label, css)
        except WebDriverError as error:
            failure = error
        gone = wait_until(lambda: self.program_pid() is None, timeout=timeout)
        if not gone and failure:
            raise failure
        return gone

    def inner_size(self, label):
        return tuple(self.execute(label, "return [window.innerWidth, window.innerHeight]"))

    def set_window_size(self, label, width, height):
        self.switch_to(label)
        return self._call("POST", "/window/rect", {"width": width, "height": height})


    # -- keys, as the user presses them -------------------------------------

    def _perform(self, label, actions):
        self.switch_to(label)
        self._call("POST", "/actions", {"actions": [
            {"type": "key", "id": "keyboard", "actions": actions}]})
        self._call("DELETE", "/actions")

    def press(self, label, *chords):
        """Presses each chord in turn, such as "ctrl+b", "ctrl+alt+t", "enter" or "a",
        through the actions endpoint (WebKitWebDriver's element send-keys cannot
        release a modifier)."""
        actions = []
        for chord in chords:
            keys = [KEYS.get(part.lower(), part) for part in chord.split("+")] \
                if len(chord) > 1 else [key_value(chord)]
            actions += [{"type": "keyDown", "value": k} for k in keys]
            actions += [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self._perform(label, actions)

    def press_enter(self, label):
        """Presses Enter, as the user ends a paragraph, sends a message or confirms a
        field: the one way the tests press it."""
        self.press(label, "enter")

    def type_text(self, label, text, pause_ms=0):
        """Types `text` key by key into what has the focus ("\\n" presses Enter), with
        `pause_ms` between keys."""
        actions = []
        for char in text:
            key = key_value(char)
            if actions and pause_ms:
                actions.append({"type": "pause", "duration": pause_ms})
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self._perform(label, actions)

    def type_into(self, label, css, text):
        """Types `text` into the first element matching `css` through WebDriver's element
        send-keys, which focuses it first ("\\n" presses Enter)."""
        self.switch_to(label)
        found = self._call("POST", "/element", {"using": "css selector", "value": css})
        self._call("POST", f"/element/{found[next(iter(found))]}/value",
                   {"text": "".join(map(key_value, text))})

    # -- the program's own process -------------------------------------------

    def kill_program(self):
        """Ends the program's own process with SIGKILL, as a crash would, leaving its
        WebKit helpers to end by themselves (the network process writes local storage
        out as it goes), then stops the driver. Start a new Program on the same home
        to run the program again."""
        program = self.program_pid()
        helpers = _children(program) if program else []
        if program:
            os.kill(program, signal.SIGKILL)
        self.session = None
        _wait_gone(([program] if program else []) + helpers, timeout=30)
        self.stop()

    # -- page state ------------------------------------------------------------

    def text(self, label, css):
        """The textContent of the first element matching `css` (None when none does)."""
        return self.execute(label, """
            const found = document.querySelector(arguments[0]);
            return found ? found.textContent : null;
        """, css)

    def save_state(self, label="main"):
        return self.text(label, "#save-state")

    def wait_for(self, label, script, *args, timeout=30, interval=0.05):
        """Runs `script` until it answers something truthy; answers that value, or
        raises WebDriverError with the last answer or error once `timeout` seconds passed.

        A page that is loading or starting again has not built its elements yet, and the
        driver may answer for a page being replaced with an error: those count as "not
        yet". A script that fails twice in a row on the same started page is wrong, and
        fails at once with its error."""
        deadline = time.monotonic() + timeout
        failed_on = None  # the started page the last run failed on
        while True:
            try:
                got, failure, failed_on = self.execute(label, script, *args), None, None
            except WebDriverError as error:
                got, failure = None, error
                page = self.started_page(label)
                if page is not None and page == failed_on:
                    raise WebDriverError(f"{script.strip()[:120]} failed on a started page: {error}")
                failed_on = page
            if got:
                return got
            if time.monotonic() > deadline:
                last = f"last error {failure}" if failure else f"last answer {got!r}"
                raise WebDriverError(f"waited {timeout} s for: {script.strip()[:120]} ({last})")
            time.sleep(interval)

    def started_page(self, label):
        """An identity of the window's page once it has started (its time origin), or None
        while it is loading or starting, or cannot answer."""
        try:
            return self.execute(label, f"return {PAGE_STARTED} ? performance.timeOrigin : null;")
        except WebDriverError:
            return None

    def wait_for_text(self, label, css, expected, timeout=30):
        """Waits until the textContent of `css` equals `expected`."""
        return self.wait_for(label, """
            const found = document.querySelector(arguments[0]);
            return found && found.textContent === arguments[1];
        """, css, expected, timeout=timeout)

    def local_storage(self, label="main", prefix=""):
        """The page's local storage entries whose keys begin with `prefix`."""
        return self.execute(label, """
            const found = {};
            for (let i = 0; i < localStorage.length; i++) {
              const key = localStorage.key(i);
              if (key.startsWith(arguments[0])) found[key] = localStorage.getItem(key);
            }
            return found;
        """, prefix)

    def seed_local_storage(self, items, label="main", reload=False):
        """Writes the entries of `items` (text values; None removes the key) into the
        page's local storage, then reloads the page when `reload` is set."""
        self.execute(label, """
            for (const [key, value] of Object.entries(arguments[0])) {
              if (value === null) localStorage.removeItem(key);
              else localStorage.setItem(key, value);
            }
        """, items)
        if reload:
            self.reload(label)

    def reload(self, label="main", timeout=60):
        """Reloads the window's page and waits until the new page has started (the old
        page is marked first, so that it cannot be taken for the new one)."""
        self.execute(label, "window.__e2eOldPage = true; location.reload();")
        last = None
        deadline = time.monotonic() + timeout
        while True:
            try:
                last = self.execute(label, f"""
                    return !window.__e2eOldPage && {PAGE_STARTED} ? true : document.readyState;""")
            except WebDriverError as error:
                # Between the two pages WebDriver may answer with an error; ask again.
                last = str(error)
            if last is True:
                return
            if time.monotonic() > deadline:
                raise WebDriverError(f"waited {timeout} s for the page of {label} to start again "
                                     f"(last answer {last!r})")
            time.sleep(0.05)

    def notice(self, label="main"):
        """The notice line as shown: {"text", "error"}, or None when it is hidden."""
        return self.execute(label, """
            const n = document.getElementById('notice');
            return n && !n.hidden ? {text: n.querySelector('.notice-message').textContent,
                                     error: n.classList.contains('error')} : null;
        """)

    def tab_keys(self, label="main"):
        """The document keys of the window's tabs, in order ("chapter:<id>", …)."""
        return self.execute(label, """
            return [...document.querySelectorAll('.document-tab')].map((t) => t.dataset.documentKey);
        """)

    def screenshot(self, label, name):
        """Saves a PNG of the window under tests/e2e/artifacts/ and answers its path."""
        # Lets the page paint what it shows now (two frames, or a second at most). WebKit's
        # driver now and then answers this wait with an "unknown error" and no message (seen
        # with the context dialog open); the wait only lets a frame paint, so it is asked again.
        for attempt in range(3):
            try:
                self.execute_async(label, """
                    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
                    setTimeout(() => done(false), 1000);
                """)
                break
            except WebDriverError as error:
                if "unknown error" not in str(error) or attempt == 2:
                    raise
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name if name.endswith(".png") else name + ".png")
        with open(path, "wb") as f:
            f.write(self.screenshot_png(label))
        return path

    def screenshot_png(self, label):
        """The window's picture as WebDriver takes it: PNG bytes.

        The driver answers once the page has presented its next frame. Drawn without
        WebKit's compositor (on a software rasteriser), a page whose look does not change
        presents none, so the answer would wait for the next caret blink or key, or never
        come. While it is awaited, the page's root is given a transparent outline and then
        another, which paints a frame and changes no pixel; its own outline comes back after."""
        import base64
        self.switch_to(label)
        answer = {}

        def take():
            try:
                answer["png"] = self._call("GET", "/screenshot")
            except Exception as error:
                answer["error"] = error

        taking = threading.Thread(target=take, daemon=True)
        taking.start()
        taking.join(0.3)
        nudged = False
        while taking.is_alive():
            nudged = True
            with contextlib.suppress(WebDriverError, OSError):
                self._call("POST", "/execute/sync", {"script": """
                    const root = document.documentElement;
                    if (!('__shotOutline' in window)) window.__shotOutline = root.style.outline;
                    root.style.outline = root.style.outline === '1px solid transparent'
                        ? '2px solid transparent' : '1px solid transparent';""", "args": []})
            taking.join(0.3)
        if nudged:
            with contextlib.suppress(WebDriverError, OSError):
                self._call("POST", "/execute/sync", {"script": """
                    if ('__shotOutline' in window) {
                        document.documentElement.style.outline = window.__shotOutline;
                        delete window.__shotOutline;
                    }""", "args": []})
        if "error" in answer:
            raise answer["error"]
        return base64.b64decode(answer["png"])

    def wait_for_label(self, prefix="editor-", timeout=60):
        """Waits until a window whose label begins with `prefix` is open; answers its label."""
        deadline = time.monotonic() + timeout
        labels, failure = [], None
        while True:
            # A window that has only just been made may refuse the switch or the script
            # until its page has loaded; that is a window still coming, not a failure.
            try:
                labels, failure = self.refresh_labels(), None
            except WebDriverError as error:
                failure = error
            found = [l for l in labels if l.startswith(prefix)]
            if found and failure is None:
                return found[0]
            if time.monotonic() > deadline:
                raise WebDriverError(f"no window labelled {prefix}… appeared in {timeout} s "
                                     f"(open: {labels}; last failure: {failure})")
            time.sleep(0.1)


    # -- the workspace page ------------------------------------------------------

    def chapter_list(self, label="main"):
        """The chapter list as shown: [{"number", "title", "id", "selected"}, …]."""
        return self.execute(label, """
            return [...document.querySelectorAll('#chapter-list .chapter-item')].map((b) => ({
              number: (b.querySelector('.chapter-number') || {}).textContent || '',
              title: b.textContent.slice(((b.querySelector('.chapter-number') || {})
                                          .textContent || '').length).trim(),
              id: b.dataset.id,
              selected: b.classList.contains('selected'),
            }));
        """)

    def editor_text(self, label="main"):
        """The text of the main editor's document as shown, one line per block."""
        return self.execute(label, """
            const editor = document.querySelector('#editor [contenteditable]');
            return editor ? [...editor.children].map((b) => b.textContent).join('\\n') : null;
        """)

    def wait_for_startup(self, label="main", timeout=60):
        """Waits until the workspace has finished starting: until then a document asked
        for is refused by design ("Wait for the current document to finish opening.")."""
        self.wait_for(label, "return " + STARTED, timeout=timeout)

    def wait_for_chapter(self, title, label="main", states=("Saved",), timeout=60):
        """Waits until the chapter titled `title` is shown and editable with one of
        the save states `states`, and the workspace has finished starting; answers the
        state. A failure says what was shown."""
        shown = """
            const field = document.getElementById('chapter-title');
            const notice = document.getElementById('notice');
            return {title: field ? field.value : null,
                    // A document operation holds the editor's input without turning it
                    // read-only; the title field is disabled until the operation ends.
                    editable: !!document.querySelector('#editor [contenteditable="true"]') && !!field && !field.disabled,
                    started: """ + STARTED + """,
                    state: (document.getElementById('save-state') || {}).textContent,
                    notice: notice && !notice.hidden ? notice.textContent : null};
        """
        last = None
        deadline = time.monotonic() + timeout
        while True:
            try:
                last = self.execute(label, shown)
            except WebDriverError as error:
                # A page being reloaded may answer with an error for a moment.
                last = str(error)
            if isinstance(last, dict) and last["title"] == title and last["editable"] \
                    and last["started"] and last["state"] in states:
                return last["state"]
            if time.monotonic() > deadline:
                raise WebDriverError(f"waited {timeout} s for the chapter {title!r} in {label} "
                                     f"with a state in {list(states)}; last shown: {last!r}")
            time.sleep(0.05)

    def focus_editor_end(self, label="main"):
        """Clicks into the main editor and moves the caret to the end of the chapter."""
        self.click(label, "#editor [contenteditable]")
        self.press(label, "ctrl+end")


    def drag_tab_out(self, label, document_key, to=(1700, 1000)):
        """Drags the tab of `document_key` out of the window `label` with the real X
        pointer (xdotool) and drops it at the screen point `to`, outside the window."""
        self.switch_to(label)
        title = "Quenfall" if label == "main" else "Quenfall \u2014 Editor"
        # xdotool's search gives nothing when a window it walks goes away meanwhile (the
        # editor window of the last round closing), so it is asked again.
        window = wait_until(lambda: (find_windows(title) or [None])[0], timeout=30)
        if window is None:
            raise WebDriverError(f"no visible window titled {title!r}")
        left, top, _, _ = window_box(window)
        x, y = self.execute(label, """
            const tab = [...document.querySelectorAll('.document-tab')]
              .find((t) => t.dataset.documentKey === arguments[0]);
            const box = tab.getBoundingClientRect();
            return [Math.round(box.left + 20), Math.round(box.top + box.height / 2)];
        """, document_key)
        x += left
        y += top
        for step in (["mousemove", str(x), str(y)], ["mousedown", "1"],
                     ["mousemove", str(x + 30), str(y + 5)],
                     ["mousemove", str(x + 300), str(y + 20)],
                     ["mousemove", str(to[0] - 50), str(to[1] - 50)],
                     ["mousemove", str(to[0]), str(to[1])], ["mouseup", "1"]):
            subprocess.run(["xdotool", *step], check=True)
            time.sleep(0.15)

    def detach_chapter(self, shown, chapter):
        """With the chapter titled `shown` open in main, opens `chapter` (a record) there
        and drags its tab out into a new editor window; answers that window's label once
        both windows show their chapters."""
        self.wait_for_chapter(shown)
        self.click("main", f'.chapter-item[data-id="{chapter["id"]}"]')
        self.wait_for_chapter(chapter["title"])
        self.drag_tab_out("main", "chapter:" + chapter["id"])
        editor = self.wait_for_label("editor-")
        self.wait_for_chapter(chapter["title"], label=editor)
        self.wait_for_chapter(shown)
        return editor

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

    def wait_for_events(self, label, event, count, timeout=30):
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


class SharedProgram(unittest.TestCase):
    """Tests that share one start of the program, `cls.app`, with its own home: for
    checks that need no fresh start. After each test the windows it opened are closed
    and the main page is loaded again, so the next test finds no listener, element or
    script state of it. Set `program_env` for the program's environment."""

    program_env = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = Program(env=cls.program_env)
        cls.addClassCleanup(cls.app.__exit__, None, None, None)
        cls.app.start()

    def tearDown(self):
        for label in self.app.refresh_labels():
            if label != "main":
                self.app.close_window(label)
        self.app.reload()
        super().tearDown()


# -- the command driver and chapter records -------------------------------------

def run_commands(data_home, lines, timeout=120):
    """Runs quenfall-driver (the core without the shell) with XDG_DATA_HOME set to
    `data_home` over `lines` (JSON values); answers the parsed lines it printed."""
    env = dict(os.environ, XDG_DATA_HOME=data_home)
    text = "".join(json.dumps(line) + "\n" for line in lines)
    done = subprocess.run([COMMAND_DRIVER], input=text, env=env, capture_output=True,
                          text=True, timeout=timeout)
    if done.returncode != 0:
        raise WebDriverError(f"quenfall-driver failed: {done.stderr.strip()}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


def paragraph(text, **attrs):
    """An editor paragraph holding `text` (no text: an empty paragraph)."""
    node = {"type": "paragraph"}
    if attrs:
        node["attrs"] = attrs
    if text:
        node["content"] = [{"type": "text", "text": text}]
    return node


def chapter_record(title, paragraphs, chapter_id=None):
    """A chapter as the pages save it, one paragraph per text of `paragraphs`."""
    return {"version": 1, "id": chapter_id or str(uuid.uuid4()), "title": title,
            "updated": "2026-01-01T10:00:00.000Z",
            "content": {"type": "doc", "content": [
                p if isinstance(p, dict) else paragraph(p) for p in paragraphs]}}


def make_project(home, root=None, chapters=()):
    """Makes `root` (by default `<home>/writing/Atlas`) a project through the core,
    remembered in `home`'s data folder so that the program opens it at its next start,
    and saves `chapters` (records) into it in order (an empty `Story` folder when there
    are none). Answers the root."""
    root = root or os.path.join(home, "writing", "Atlas")
    os.makedirs(os.path.join(root, "Story"), exist_ok=True)
    lines = [{"dialog": root}, {"command": "choose_project"}]
    lines += [{"command": "save_chapter", "args": {"data": c, "revision": None}}
              for c in chapters]
    answers = run_commands(os.path.join(home, "data"), lines)
    failed = [a for a in answers if "error" in a]
    if failed:
        raise WebDriverError(f"could not make the project: {failed}")
    return root


def chapter_file_bytes(chapter):
    """The bytes of the RTF file the program writes for `chapter` (a record), made in a
    project of its own."""
    with temporary_folder("quenfall-e2e-bytes-") as home:
        root = make_project(home, os.path.join(home, "copy"), [chapter])
        with open(os.path.join(root, "Story", chapter["id"] + ".rtf"), "rb") as f:
            return f.read()


def overwrite(path, data):
    """Rewrites `path` in place, as another program would."""
    with open(path, "wb") as f:
        f.write(data)


# -- recovery drafts ------------------------------------------------------------

RECOVERY_PREFIX = "marbe-lune-recovery:"

# Run in a page: records each recovery draft the page writes in `window.__e2eDrafts`
# as {key, value, at} (the page's clock), for tests that act right after a draft.
RECORD_DRAFTS = """
if (!window.__e2eDrafts) {
  window.__e2eDrafts = [];
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (key.startsWith('""" + RECOVERY_PREFIX + """')) window.__e2eDrafts.push({key, value, at: performance.now()});
    return setItem.call(this, key, value);
  };
}
"""


def draft_key(root, chapter_id):
    """The local-storage key of the recovery draft of a chapter of the project `root`."""
    return f"{RECOVERY_PREFIX}{root}:{chapter_id}"


def draft_entry(root, chapter, revision):
    """A local-storage entry {key: value} holding `chapter` (a record) as the recovery
    draft of the chapter whose file had `revision`, for `seed_local_storage`."""
    return {draft_key(root, chapter["id"]): json.dumps({"data": chapter, "revision": revision})}


def load_chapter_file(home, chapter_id):
    """The chapter as the core reads it now from the project that `home` remembers:
    {"data": chapter, "revision": text}, or {"error": text}."""
    answers = run_commands(os.path.join(home, "data"), [
        {"command": "project_overview"},
        {"command": "load_chapter", "args": {"id": chapter_id}}])
    return answers[1]


def plain_text(node):
    """The text of an editor document or node, blocks joined by line breaks and
    writing tags left out."""
    if node.get("type") == "text":
        return node.get("text", "")
    parts = [plain_text(child) for child in node.get("content", [])]
    if node.get("type") == "doc":
        return "\n".join(parts)
    return "".join(parts)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True)


def drag_pointer(start, path):
    """Presses the real X pointer at the screen point `start`, moves it through `path`
    and lets go, at the pace of a hand, so the page sees a drag and not a click."""
    xdotool("mousemove", "--sync", *start)
    time.sleep(0.2)
    xdotool("mousedown", 1)
    for point in path:
        time.sleep(0.15)
        xdotool("mousemove", "--sync", *point)
    time.sleep(0.3)
    xdotool("mouseup", 1)


def window_box(window):
    """(x, y, width, height) of the X window `window` on the screen."""
    shown = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                           capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in shown.split())
    return tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))


def find_windows(title, pid=None):
    """X windows whose title is exactly `title` (any title when None), visible ones only;
    with `pid`, only that process's (another program on the display may show a window of
    the same title)."""
    # Without --all, xdotool matches a window by pid OR by title.
    owner = ["--all", "--pid", str(pid)] if pid is not None else []
    name = "." if title is None else "^" + re.escape(title) + "$"
    found = subprocess.run(["xdotool", "search", "--onlyvisible", *owner, "--name", name],
                           capture_output=True, text=True)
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


def prepare_crash(app):
    """Notes the program's process and its WebKit helpers now and answers a function
    that, when called, ends the program at once with SIGKILL, as a crash would, then
    does what `kill_program` does after its kill (the helpers end by themselves, the
    network process writing local storage out; then the driver stops). For tests where
    the kill must come within a moment of the last key."""
    program = app.program_pid()
    helpers = _children(program) if program else []

    def crash():
        if program:
            os.kill(program, signal.SIGKILL)
        app.session = None
        _wait_gone(([program] if program else []) + helpers, timeout=30)
        app.stop()

    return crash


def wait_until(check, timeout=30, step=0.05):
    """Calls `check` until it answers something true or `timeout` seconds pass; answers
    its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


# -- reference library files ------------------------------------------------------
# Small pictures written by hand, the foreign fixtures, hostile markup pointed at a
# loopback listener, a Word bomb: for the library tests and benchmark.

FIXTURES = os.path.join(ROOT, "tests", "fixtures")


def small_png(width, height):
    """A small opaque PNG of the given size."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\x40\x80\xc0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def word_bomb(path, inflated=1 << 30):
    """A Word file of about 1 MB whose document part inflates to `inflated` bytes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        with z.open("word/document.xml", "w", force_zip64=False) as part:
            block = b" " * (16 << 20)
            for _ in range(inflated // len(block)):
                part.write(block)


# A reference of many short runs as a generator or a script writes one: every run a group of
# its own, no paragraph starting afresh (no \\plain), fonts named per paragraph.
GROUPED_WORDS = ["harbour", "lights", "rain", "boats", "dusk", "quiet", "stone", "window", "letter",
                 "river", "morning", "lamp", "shadow", "voice", "garden", "paper", "bridge", "salt"]
GROUPED_CODES = [r"\b", r"\i", r"\ul", r"\strike", r"\cf2", r"\fs26", r"\b\i", ""]
# The paragraphs of 15 MB: 14,951,068 bytes, within the 15,000,000 a reference may hold.
GROUPED_15MB = 40_083


def grouped_runs(paragraphs, seed=81):
    """Each paragraph's 28 runs as (control words, word), drawn at random, the same for a seed."""
    pick = random.Random(seed)
    return [[(pick.choice(GROUPED_CODES), pick.choice(GROUPED_WORDS)) for _ in range(28)]
            for _ in range(paragraphs)]


def grouped_rtf(paragraphs=GROUPED_15MB, seed=81):
    """RTF bytes of `paragraphs` paragraphs `\\pard\\fN PN ` (fonts 0 and 1 in turn), each
    followed by its 28 runs `{CODE word }`, under a two-font and a three-colour table."""
    out = [r"{\rtf1\ansi\deff0{\fonttbl{\f0\froman Times New Roman;}{\f1\fswiss Arial;}}"
           r"{\colortbl;\red0\green0\blue0;\red200\green30\blue30;}" "\n"]
    for n, runs in enumerate(grouped_runs(paragraphs, seed)):
        text = "".join("{" + (code + " " if code else "") + word + " }" for code, word in runs)
        out.append(f"\\pard\\f{n % 2} P{n} {text}\\par\n")
    out.append("}")
    return "".join(out).encode("ascii")


def write(root, rel, data):
    """Writes `data` (text or bytes) into the file `rel` under `root`, making its
    folders; answers its path."""
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return path


class Listener:
    """A loopback HTTP server that records every request it receives."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(404)
                self.end_headers()

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def fill_library(root, port):
    """The previews table's files, the hostile files aimed at `port`, and the size cases."""
    write(root, "Images/pic.png", small_png(3, 2))
    write(root, "Images/shape.svg", '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="teal"/></svg>')
    write(root, "Notes/plain.txt", "Line one\n<b>not markup</b> & more\n")
    write(root, "Notes/notes.md", "# Harbour\n\nThe **tide** turns.\n\n- one\n- two\n")
    write(root, "Web/page.html", "<h2>Page</h2><p>A <em>plain</em> page.</p>")
    for name in ("hostile.html", "hostile.md"):
        with open(os.path.join(FIXTURES, "library", name)) as f:
            write(root, f"Web/{name}", f.read().replace("PORT", str(port)))
    shutil.copy(os.path.join(FIXTURES, "foreign", "chapter.docx"), write(root, "Docs/chapter.docx", b""))
    shutil.copy(os.path.join(FIXTURES, "foreign", "chapter.rtf"), write(root, "Docs/chapter.rtf", b""))
    write(root, "Scans/scan.PDF", b"%PDF-1.4\n")
    write(root, "Big/exact.txt", b"a" * 15_000_000)
    write(root, "Big/over.txt", b"a" * 15_000_001)
    word_bomb(os.path.join(root, "Docs", "bomb.docx"))
    write(root, "World/Maps/city.png", small_png(2, 2))
    write(root, "World/a.txt", "A world note.\n")
    os.makedirs(os.path.join(root, "World", "Empty"))
