"""The desktop shell end to end: windows, the page interface, permissions, the
content security policy, storage that survives a restart, and events by label."""

import glob
import http.server
import json
import os
import signal
import stat
import subprocess
import threading
import time
import unittest
import uuid

from accessible import AccessBus
from harness import (Program, SharedProgram, chapter_record, drag_pointer, find_windows, launch,
                     make_project, paragraph, press_close_button, temporary_folder, wait_until,
                     web_processes, window_box, xdotool)

NOT_FOUND = "Command {} not found"
NOT_ALLOWED = "Command {} not allowed by ACL"
NOT_ANSWERING = "Quenfall is already running for this user, but it does not answer."


def compositor_thread(pid):
    """Whether the process `pid` runs WebKit's compositor thread (its name is cut to the
    last 15 characters, "eadedCompositor")."""
    names = []
    for comm in glob.glob(f"/proc/{pid}/task/*/comm"):
        try:
            with open(comm) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return any("Compositor" in name for name in names)


class MainWindow(unittest.TestCase):
    def test_opens_at_its_size_and_refuses_to_shrink_below_its_minimum(self):
        with Program() as app:
            self.assertEqual(app.refresh_labels(), ["main"])
            self.assertEqual(app.inner_size("main"), (1440, 960))
            self.assertEqual(app.execute("main", "return document.title"), "Quenfall")
            app.set_window_size("main", 640, 480)
            self.assertEqual(app.inner_size("main"), (1000, 680))
            app.set_window_size("main", 1200, 700)
            self.assertEqual(app.inner_size("main"), (1200, 700))


class PageInterface(SharedProgram):
    def test_invoke_answers_built_commands_and_rejects_unknown_names_with_text(self):
        app = self.app
        self.assertEqual(app.invoke("main", "focus_editor"), {"ok": None})
        self.assertEqual(app.invoke("main", "close_chat_window", {"ignored": [1, 2]}),
                         {"ok": None})
        for name in ("no_such_command", "Focus_editor", "focus_edito"):
            self.assertEqual(app.invoke("main", name),
                             {"error": NOT_FOUND.format(name), "type": "string"})
        cursor = app.invoke("main", "document_cursor_position")["ok"]
        self.assertEqual(sorted(cursor), ["x", "y"])

    def test_the_calling_window_comes_from_the_view_not_the_payload(self):
        app = self.app
        editor = app.open_editor_window()
        self.assertTrue(editor.startswith("editor-"))
        uuid.UUID(editor[len("editor-"):])
        refused = app.invoke(editor, "prepare_update", {"window": "main", "label": "main"})
        self.assertEqual(refused["error"], "Install updates from the main editor window.")
        self.assertEqual(app.invoke("main", "prepare_update"), {"ok": None})

    def test_facility_commands_are_checked_against_the_windows_grants(self):
        app = self.app
        editor = app.open_editor_window()
        cases = [
            # (window, command, expected answer)
            ("main", "plugin:updater|download",
             {"error": "Check for updates before downloading one."}),
            (editor, "plugin:updater|check", {"error": NOT_ALLOWED}),
            ("main", "plugin:updater|download_and_install", {"error": NOT_ALLOWED}),
            (editor, "plugin:updater|download_and_install", {"error": NOT_ALLOWED}),
            ("main", "plugin:opener|open_url", {"error": NOT_ALLOWED}),
            (editor, "plugin:dialog|open", {"error": NOT_ALLOWED}),
            ("main", "plugin:window|set_size", {"error": NOT_ALLOWED}),
            ("main", "plugin:webview|create_webview_window", {"error": NOT_ALLOWED}),
            ("main", "plugin:nothing", {"error": NOT_ALLOWED}),
            (editor, "plugin:app|name", {"ok": "Quenfall"}),
            (editor, "plugin:app|version", {"ok": "0.1.108"}),
            ("main", "plugin:app|identifier", {"ok": "local.marbelune.editor"}),
            (editor, "plugin:window|show", {"ok": None}),
            (editor, "plugin:window|scale_factor", {"ok": 1}),
            (editor, "plugin:resources|close", {"ok": None}),
            (editor, "plugin:menu|new", {"error": "Quenfall does not provide plugin:menu|new."}),
        ]
        for window, command, expected in cases:
            with self.subTest(window=window, command=command):
                got = app.invoke(window, command)
                got.pop("type", None)
                if "error" in expected:
                    expected = {"error": expected["error"].format(command)}
                self.assertEqual(got, expected)
        # The page interface's updater reaches the same command, and is refused
        # in an editor window.
        refused = app.execute_async(editor, """
            window.__QUENFALL__.updater.check().then(done, (e) => done('refused: ' + e));
        """)
        self.assertEqual(refused, "refused: " + NOT_ALLOWED.format("plugin:updater|check"))

    def test_an_event_emitted_to_one_label_reaches_only_that_window(self):
        app = self.app
        editor = app.open_editor_window()
        for window in ("main", editor):
            self.assertTrue(app.collect(window, "e2e-ping"))
        # The payload travels as data: quotes, a closing script tag and text
        # outside ASCII arrive as sent.
        payload = {"text": "\"quoted\" </script> «Kapitel» \u2014 \U0001F4D6", "n": [1, 2.5]}
        self.assertEqual(app.emit_to("main", editor, "e2e-ping", payload), {"ok": None})
        got = app.wait_for_events(editor, "e2e-ping", 1)
        self.assertEqual(got, [{"event": "e2e-ping", "payload": payload}])
        # A global emit reaches both; main never saw the addressed one.
        self.assertEqual(app.emit(editor, "e2e-ping", "all"), {"ok": None})
        self.assertEqual(app.wait_for_events("main", "e2e-ping", 1),
                         [{"event": "e2e-ping", "payload": "all"}])
        self.assertEqual(len(app.wait_for_events(editor, "e2e-ping", 2)), 2)

    def test_listeners_by_target_once_and_unlisten(self):
        app = self.app
        editor = app.open_editor_window()
        app.collect("main", "e2e-note", target=editor)
        outcome = app.execute_async("main", """
            const shell = window.__QUENFALL__;
            const seen = {once: 0, removed: 0};
            Promise.all([
              shell.once('e2e-note', () => { seen.once += 1; }),
              shell.listen('e2e-note', () => { seen.removed += 1; }),
            ]).then(async ([, stop]) => {
              stop();
              await shell.emit('e2e-note', 1);
              await shell.emit('e2e-note', 2);
              setTimeout(() => done(seen), 300);
            });
        """)
        self.assertEqual(outcome, {"once": 1, "removed": 0})
        # The listener with a target saw neither global emit, only the one
        # addressed to the editor's label.
        app.emit_to("main", editor, "e2e-note", "addressed")
        self.assertEqual(app.wait_for_events("main", "e2e-note", 1),
                         [{"event": "e2e-note", "payload": "addressed"}])

    def test_closing_an_editor_window_tells_main_its_label(self):
        app = self.app
        editor = app.open_editor_window()
        app.collect("main", "document-window-closed")
        app.close_window(editor)
        self.assertEqual(app.wait_for_events("main", "document-window-closed", 1),
                         [{"event": "document-window-closed", "payload": editor}])
        self.assertEqual(app.refresh_labels(), ["main"])


class ClosingWindows(unittest.TestCase):
    """A page's close handler and a crashed page: each on a program of its own."""

    def test_the_close_button_asks_the_page_which_may_hold_the_close_back(self):
        with Program() as app:
            editor = app.open_editor_window()
            app.collect("main", "document-window-closed")
            # With its close warning open, the workspace's own close flow only moves the
            # focus, so the window stays for this handler alone. The workspace may still
            # be drawing its markup.
            app.wait_for("main", "return !!document.getElementById('close-warning-dialog')")
            app.execute_async("main", """
                document.getElementById('close-warning-dialog').showModal();
                window.__closeRequests = 0;
                window.__QUENFALL__.currentWindow.onCloseRequested((event) => {
                  window.__closeRequests += 1;
                  event.preventDefault();
                }).then(() => done(true));
            """)
            press_close_button("Quenfall")
            deadline = time.monotonic() + 30
            while app.execute("main", "return window.__closeRequests") == 0:
                self.assertLess(time.monotonic(), deadline, "the page never heard the request")
                time.sleep(0.05)
            # Held back: both windows are still open. The editor's page has no
            # handler, so its close button closes it at once.
            self.assertEqual(app.refresh_labels(), sorted(["main", editor]))
            press_close_button("Quenfall \u2014 Editor")
            self.assertEqual(app.wait_for_events("main", "document-window-closed", 1),
                             [{"event": "document-window-closed", "payload": editor}])
            self.assertEqual(app.refresh_labels(), ["main"])


class StartUp(unittest.TestCase):
    def test_without_a_display_the_program_ends_with_the_start_failure(self):
        with temporary_folder() as home:
            program = launch(home, unset=("DISPLAY", "WAYLAND_DISPLAY"))
            _, err = program.communicate(timeout=30)
            self.assertEqual(program.returncode, 101)
            self.assertTrue(err.splitlines()[-1].startswith("Unable to start Quenfall: "), err)


    def test_pages_render_on_the_cpu_on_a_software_rasteriser_unless_the_user_chose(self):
        # With no GPU device the GL renderer can only be Mesa's software rasteriser.
        software = not glob.glob("/dev/dri/renderD*") and not os.path.exists("/dev/nvidiactl")
        for given, expected in ((None, "1" if software else None), ("0", "0"), ("1", "1")):
            with self.subTest(given=given), temporary_folder() as home:
                if given is None and not software:
                    continue
                env = {"QUENFALL_TRACE_STARTUP": "1"}
                if given is not None:
                    env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = given
                program = launch(home, env, unset=() if given else ("WEBKIT_SKIA_ENABLE_CPU_RENDERING",))
                try:
                    for line in program.stderr:
                        if line.startswith("quenfall-startup main-page-loaded"):
                            break
                    [page] = web_processes(program.pid)
                    with open(f"/proc/{page}/environ", "rb") as f:
                        variables = dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
                    self.assertEqual(variables.get(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING"), expected.encode())
                    # Where the program chose, pages are drawn without WebKit's GL
                    # compositor, whose thread the page's process then never starts.
                    composited = given is not None
                    deadline = time.monotonic() + (10 if composited else 3)
                    while time.monotonic() < deadline and compositor_thread(page) != composited:
                        time.sleep(0.1)
                    self.assertEqual(compositor_thread(page), composited)
                finally:
                    program.kill()
                    program.wait()
                    program.stderr.close()


class PagePolicy(SharedProgram):
    def test_only_the_top_frames_bridge_reaches_the_shell(self):
        app = self.app
        reach = app.execute("main", """
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            const handlers = window.webkit && window.webkit.messageHandlers;
            return {
              page: Boolean(handlers && handlers.quenfall),
              frameInterface: frame.contentWindow.__QUENFALL__ === undefined,
              shellFrozen: Object.isFrozen(window.__QUENFALL__),
            };
        """)
        self.assertEqual(reach, {"page": False, "frameInterface": True, "shellFrozen": True})

    def test_inline_scripts_do_not_run_while_inline_styles_apply(self):
        app = self.app
        result = app.execute_async("main", """
            const violations = [];
            document.addEventListener('securitypolicyviolation',
              (e) => violations.push(e.violatedDirective));
            const script = document.createElement('script');
            script.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(script);
            const styled = document.createElement('div');
            styled.setAttribute('style', 'color: rgb(1, 2, 3)');
            document.body.appendChild(styled);
            setTimeout(() => done({
              ran: window.__inlineRan === true,
              color: getComputedStyle(styled).color,
              violations,
            }), 200);
        """)
        self.assertFalse(result["ran"])
        self.assertEqual(result["color"], "rgb(1, 2, 3)")
        self.assertIn("script-src", result["violations"][0])

    def test_pages_reach_no_network_address_and_cannot_leave_their_origin(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            app = self.app
            address = f"http://127.0.0.1:{server.server_address[1]}/"
            fetched = app.execute_async("main", """
                fetch(arguments[0]).then(() => done('fetched'), () => done('refused'));
            """, address)
            self.assertEqual(fetched, "refused")
            opened = app.execute("main", "return window.open(arguments[0]) === null",
                                 address + "popup")
            self.assertTrue(opened)
            app.execute("main", "location.href = arguments[0]", address + "away")
            time.sleep(0.5)
            self.assertEqual(app.execute("main", "return location.href"),
                             "app://localhost/index.html")
            self.assertEqual(app.refresh_labels(), ["main"])
            self.assertEqual(hits, [])
        finally:
            server.shutdown()
            server.server_close()

    def test_alert_confirm_and_prompt_show_no_window_and_the_page_goes_on(self):
        app = self.app
        before = visible_windows()
        answered = app.execute("main", """
            const shown = alert('x');
            return [shown === undefined, confirm('Delete everything?'), prompt('Name?', 'n')];
        """)
        self.assertEqual(answered, [True, False, None])
        time.sleep(0.5)
        self.assertEqual(visible_windows(), before)
        # The page still answers and still talks to the shell.
        self.assertEqual(app.invoke("main", "plugin:app|name"), {"ok": "Quenfall"})


def install_fake_browser(home):
    """Makes a script the user's default handler for web, mail and telephone
    addresses; it appends each address it is given to the file it returns."""
    opened = os.path.join(home, "opened.txt")
    applications = os.path.join(home, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(applications, "fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f"Exec=/bin/sh -c 'echo \"$0\" >> {opened}' %u\n"
                "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" +
                "".join(f"x-scheme-handler/{s}=fake-browser.desktop\n" for s in schemes))
    return opened


CONTROL = "\ue009"


def click_holding(app, label, css, key):
    """Clicks the element with a key held, through WebDriver's input actions."""
    app.switch_to(label)
    box = app.execute(label, """
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    """, css)
    pause = {"type": "pause", "duration": 0}
    app._call("POST", "/actions", {"actions": [
        {"type": "key", "id": "keys", "actions": [
            {"type": "keyDown", "value": key}, pause, pause, pause, {"type": "keyUp", "value": key}]},
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            pause, {"type": "pointerMove", "origin": "viewport", "x": box[0], "y": box[1]},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}, pause]},
    ]})
    app._call("DELETE", "/actions")


def visible_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                           capture_output=True, text=True)
    return sorted(found.stdout.split())


class Links(unittest.TestCase):
    def test_clicked_links_open_nothing_and_the_page_stays(self):
        with temporary_folder() as home:
            opened = install_fake_browser(home)
            with Program(home=home) as app:
                # The page's requests to the shell travel as DOM events, so the page
                # can watch which ones the link handling made and how they ended.
                app.execute("main", """
                    window.__e2eRequests = [];
                    window.__e2eAnswers = [];
                    // A request: its JSON header {id, name}, a line break, the arguments' JSON.
                    document.addEventListener('quenfall:request', (e) => {
                      const end = e.detail.indexOf('\\n');
                      window.__e2eRequests.push({...JSON.parse(e.detail.slice(0, end)),
                                                 args: e.detail.slice(end + 1)});
                    });
                    document.addEventListener('quenfall:answer', (e) =>
                      window.__e2eAnswers.push(e.detail));
                    document.body.insertAdjacentHTML('beforeend',
                      '<a id="plain" href="https://example.com/plain">plain</a> ' +
                      '<a id="blank" target="_blank" href="https://example.org/blank">new</a> ' +
                      '<a id="ctrl" href="https://example.net/ctrl">ctrl</a> ' +
                      '<a id="mail" target="_blank" href="mailto:writer@example.com">mail</a> ' +
                      '<a id="tel" href="tel:+15550100">tel</a> ' +
                      '<a id="file" target="_blank" href="file:///etc/passwd">file</a>');
                """)
                for link in ("#plain", "#blank", "#mail", "#tel", "#file"):
                    app.click("main", link)
                click_holding(app, "main", "#ctrl", CONTROL)
                # Scripts open nothing either.
                app.execute("main", "location.href = 'https://example.net/script'")
                app.execute("main", "window.open('https://example.net/popup')")
                time.sleep(1.5)
                self.assertFalse(os.path.exists(opened), "the default handler was never started")
                self.assertEqual(app.execute("main", "return location.href"),
                                 "app://localhost/index.html")
                self.assertEqual(app.refresh_labels(), ["main"])
                requests = app.execute("main", "return window.__e2eRequests")
                opener = [r for r in requests if r["name"] == "plugin:opener|open_url"]
                self.assertEqual([json.loads(r["args"]) for r in opener],
                                 [{"url": "https://example.org/blank"},
                                  {"url": "mailto:writer@example.com"},
                                  {"url": "https://example.net/ctrl"}])
                answers = app.execute("main", "return window.__e2eAnswers")
                refusal = json.dumps({"error": NOT_ALLOWED.format("plugin:opener|open_url")},
                                     separators=(",", ":"))
                for request in opener:
                    self.assertIn(f"{request['id']} {refusal}", answers)


def focused_window():
    """The X window holding the keyboard focus (its top-level window)."""
    return subprocess.run(["xdotool", "getwindowfocus"], capture_output=True,
                          text=True).stdout.strip()


class OneProgramPerDataFolder(unittest.TestCase):
    def start_again(self, home):
        """Starts the program once more on `home`'s data, as a second click on the launcher
        does; answers its exit status and what it wrote, once it has ended."""
        program = launch(home)
        try:
            _, err = program.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            program.kill()
            program.communicate()
            self.fail("the second start runs a program of its own")
        return program.returncode, err

    def test_a_second_start_brings_the_running_main_window_forward_and_ends(self):
        with Program() as app:
            first = app.program_pid()
            app.open_editor_window()
            [main] = find_windows("Quenfall")
            [editor] = find_windows("Quenfall \u2014 Editor")
            subprocess.run(["xdotool", "windowfocus", "--sync", editor], check=True)
            self.assertEqual(focused_window(), editor)

            self.assertEqual(self.start_again(app.home), (0, ""))
            self.assertTrue(wait_until(lambda: focused_window() == main, timeout=10),
                            "the running program's main window did not take the focus")
            # One program: every window on the display is the first one's.
            self.assertEqual(sorted(find_windows("Quenfall") + find_windows("Quenfall \u2014 Editor")),
                             sorted(find_windows(None, pid=first)))

            # A program killed leaves its lock and socket behind; neither holds up the next.
            app.kill_program()
            third = launch(app.home)
            self.addCleanup(lambda: (third.kill(), third.wait(), third.stderr.close()))
            self.assertTrue(wait_until(lambda: find_windows(None, pid=third.pid), timeout=60),
                            "the program did not start after the last one was killed")
            self.assertEqual(self.start_again(app.home), (0, ""))
            self.assertIsNone(third.poll())


    def test_a_start_that_finds_a_program_that_does_not_answer_says_so_in_a_dialog(self):
        with Program() as app, AccessBus() as bus:
            first = app.program_pid()
            os.kill(first, signal.SIGSTOP)
            try:
                started = time.monotonic()
                second = launch(app.home, bus.env)
                self.addCleanup(lambda: (second.kill(), second.communicate()))
                # GTK names an error message's dialog "Error" for assistive technologies.
                texts = wait_until(lambda: [t for t in bus.texts("Error") if NOT_ANSWERING in t],
                                   timeout=40, step=0.2)
                self.assertTrue(texts, "no dialog says that the running program does not answer")
                self.assertLess(time.monotonic() - started, 20)
                # What to do is said under it; closed, the start ends.
                self.assertTrue(any(t.startswith("Close the other Quenfall window")
                                    for t in bus.texts("Error")))
                self.assertTrue(bus.press("Error", "Close"))
                _, err = second.communicate(timeout=20)
                self.assertEqual((second.returncode, err), (101, NOT_ANSWERING + "\n"))
            finally:
                os.kill(first, signal.SIGCONT)


    def test_every_start_against_a_stopped_program_says_so_however_many_came_before(self):
        # A stopped program takes no connection: the starts before fill its queue, and a
        # start must then neither wait in connect nor run a program of its own.
        with Program() as app, AccessBus() as bus:
            first = app.program_pid()
            os.kill(first, signal.SIGSTOP)
            try:
                for n in range(12):
                    started = time.monotonic()
                    start = launch(app.home, bus.env)
                    self.addCleanup(lambda p=start: (p.poll() is None and p.kill(),
                                                     p.communicate()))
                    texts = wait_until(
                        lambda: [t for t in bus.texts("Error") if NOT_ANSWERING in t],
                        timeout=40, step=0.2)
                    self.assertTrue(texts, f"start {n + 1} shows no dialog")
                    self.assertLess(time.monotonic() - started, 25, f"start {n + 1}")
                    self.assertTrue(bus.press("Error", "Close"))
                    _, err = start.communicate(timeout=20)
                    self.assertEqual((start.returncode, err), (101, NOT_ANSWERING + "\n"),
                                     f"start {n + 1}")
                    self.assertTrue(wait_until(lambda: not bus.texts("Error"), timeout=10))
            finally:
                os.kill(first, signal.SIGCONT)
            # Continued, it drops the requests of the starts that have ended and answers
            # the next one.
            self.assertEqual(self.start_again(app.home), (0, ""))
            self.assertEqual(app.program_pid(), first)


    def test_a_lock_file_that_cannot_be_used_starts_no_program_of_its_own(self):
        # A folder or a dangling link where the lock belongs: the start neither runs a
        # second main window unguarded nor ends unseen. With no program running it says
        # why in a dialog and ends; with one running, that one's window comes forward.
        for kind in ("folder", "dangling link"):
            with self.subTest(kind), temporary_folder() as home, AccessBus() as bus:
                data = os.path.join(home, "data", "local.marbelune.editor")
                os.makedirs(data)
                lock = os.path.join(data, "instance.lock")
                if kind == "folder":
                    os.mkdir(lock)
                    reason = "it is a folder"
                else:
                    os.symlink(os.path.join(home, "nowhere"), lock)
                    reason = "it is a link"
                message = (f"Quenfall cannot use its lock file '{lock}' ({reason}), so it cannot "
                           "make sure that only one Quenfall runs for this user.")
                start = launch(home, bus.env)
                self.addCleanup(lambda p=start: (p.poll() is None and p.kill(), p.communicate()))
                texts = wait_until(lambda: [t for t in bus.texts("Error") if message in t],
                                   timeout=40, step=0.2)
                self.assertTrue(texts, "no dialog says that the lock file cannot be used")
                self.assertTrue(bus.press("Error", "Close"))
                _, err = start.communicate(timeout=20)
                self.assertEqual((start.returncode, err), (101, message + "\n"))
                self.assertEqual(os.path.isdir(lock), kind == "folder")
                self.assertEqual(os.path.islink(lock), kind != "folder")

        # A running program whose lock file was replaced by a folder since it started:
        # the next start cannot lock, and hands itself to the running program.
        with Program() as app:
            data = os.path.join(app.data_home, "local.marbelune.editor")
            os.rename(os.path.join(data, "instance.lock"), os.path.join(data, "instance.old"))
            os.mkdir(os.path.join(data, "instance.lock"))
            self.assertEqual(self.start_again(app.home), (0, ""))

    def test_a_fifo_among_the_remembered_projects_intent_records_holds_up_no_start(self):
        with temporary_folder() as home:
            root = make_project(home, chapters=[chapter_record("Alpha", ["Words."])])
            intents = os.path.join(root, ".quenfall", "intents")
            os.makedirs(intents, exist_ok=True)
            fifo = os.path.join(intents, "a.json")
            os.mkfifo(fifo)
            first = launch(home)
            self.addCleanup(lambda: (first.poll() is None and first.kill(), first.communicate()))
            self.assertTrue(wait_until(lambda: find_windows("Quenfall", pid=first.pid), timeout=60),
                            "the program shows no window")
            # It answers later starts: its socket is there.
            self.assertEqual(self.start_again(home), (0, ""))
            self.assertIsNone(first.poll())
            self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was not left alone")


class Storage(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        value = str(uuid.uuid4())
        with temporary_folder() as home:
            with Program(home=home) as app:
                app.execute("main", "localStorage.setItem('quenfall-e2e', arguments[0])", value)
            # The session's end closed the program; this is a new process.
            with Program(home=home) as again:
                self.assertEqual(
                    again.execute("main", "return localStorage.getItem('quenfall-e2e')"), value)


class PressesThePageHandles(unittest.TestCase):
    """The shell holds input until the page has seen every press handed to it, so a press the
    page takes as the start of a drag and keeps from becoming a mousedown (the panel's handle
    does) must still count as seen, or the drag waits for the hold's limit. The limit is made
    longer than the test, so a press not counted shows as a drag that never arrives."""

    def test_the_panel_follows_a_real_drag_of_its_handle(self):
        with temporary_folder() as home:
            make_project(home, chapters=[chapter_record("Chapter 1", [paragraph("The harbour at dawn.")])])
            with Program(home=home, env={"QUENFALL_INPUT_ORDER_LIMIT_MS": "600000"}) as app:
                app.set_window_size("main", 1200, 800)
                app.wait_for_chapter("Chapter 1")
                left, top, _, _ = window_box(find_windows("Quenfall")[0])
                x, y, width = app.execute("main", """
                    const box = document.getElementById('panel-handle').getBoundingClientRect();
                    return [box.left + box.width / 2, box.top + box.height / 2,
                            document.getElementById('reference-panel').getBoundingClientRect().width];""")
                start = (left + int(x), top + int(y))
                drag_pointer(start, [(start[0] - 15 * step, start[1]) for step in range(1, 9)])
                xdotool("mousemove", "--sync", start[0] - 400, start[1])
                wider = "return document.getElementById('reference-panel').getBoundingClientRect().width"
                self.assertTrue(wait_until(lambda: app.execute("main", wider) >= width + 100, timeout=30),
                                f"{width} px before, {app.execute('main', wider)} px after the drag")


if __name__ == "__main__":
    unittest.main()
