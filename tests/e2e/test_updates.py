"""Updates end to end: the test build of the program, installed in its versioned
folder, against a loopback HTTPS server with a test certificate authority and
releases signed by Debian's minisign."""

import base64
import http.server
import io
import json
import os
import shutil
import signal
import ssl
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

import harness
from harness import ROOT, Program

TEST_BUILD = os.path.join(ROOT, "build", "release", "src", "shell", "quenfall-update-test")
PACKAGE = os.path.join(ROOT, "scripts", "package")
CURRENT = "0.1.108"
NEWER = "0.1.109"
NOTES = "<b>Faster saving</b> & <img src=x onerror=alert(1)>\nSecond line"


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class Releases:
    """Keys, certificates and packages made once for every test."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quenfall-updates-")
        d = self.dir
        # A certificate authority and a server certificate for 127.0.0.1.
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Quenfall test authority", "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr")
        with open(f"{d}/san.cnf", "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        run("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem",
            "-CAkey", f"{d}/ca.key", "-CAcreateserial", "-days", "2", "-extfile", f"{d}/san.cnf",
            "-out", f"{d}/server.pem")
        # Servers the program must refuse: 127.0.0.1 certified by an authority it does
        # not trust, and a certificate of the trusted authority for another host name.
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Unknown authority", "-keyout", f"{d}/unknown-ca.key",
            "-out", f"{d}/unknown-ca.pem")
        run("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/unknown-ca.pem",
            "-CAkey", f"{d}/unknown-ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", f"{d}/san.cnf", "-out", f"{d}/unknown-server.pem")
        with open(f"{d}/other-host.cnf", "w") as f:
            f.write("subjectAltName=DNS:updates.example.org\n")
        run("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem",
            "-CAkey", f"{d}/ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", f"{d}/other-host.cnf", "-out", f"{d}/other-host.pem")
        for key in ("release", "other"):
            run("minisign", "-G", "-W", "-p", f"{d}/{key}.pub", "-s", f"{d}/{key}.key")
        with open(f"{d}/release.pub", "rb") as f:
            self.public_key = base64.b64encode(f.read()).decode()
        # The program itself as the packaging script lays it out. The packaging script
        # labels a package only with the program's own version, so the newer release is
        # the same program packed again (its signature is what names it newer).
        run(PACKAGE, "--binary", TEST_BUILD, "--version", CURRENT, "--out", f"{d}/{CURRENT}")
        self.current = self.read(f"{CURRENT}/{package_name(CURRENT)}")
        self.newer = repacked(self.current)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def sign(self, package, version, key="release", file=None):
        """The manifest's signature: Base64 of minisign's signature file, its trusted
        comment naming `version` and the package's file name (or `file`)."""
        path = os.path.join(self.dir, "to-sign.tar.gz")
        with open(path, "wb") as f:
            f.write(package)
        run("minisign", "-S", "-s", os.path.join(self.dir, f"{key}.key"), "-m", path,
            "-x", path + ".minisig", "-t", f"version:{version} file:{file or package_name(version)}")
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def install_current(self, data_home):
        """Lays out the current version as the updater would have, and answers the
        executable's path inside its versioned folder."""
        app = os.path.join(data_home, "local.marbelune.editor", "app")
        os.makedirs(os.path.join(app, CURRENT))
        with tarfile.open(fileobj=io.BytesIO(self.current)) as tar:
            tar.extractall(os.path.join(app, CURRENT), filter="data")
        os.symlink(CURRENT, os.path.join(app, "current"))
        return app


def package_name(version):
    return f"quenfall-{version}-linux-x86_64.tar.gz"


def package_with_program(program):
    """A package laid out as ours whose bin/quenfall is `program` (bytes)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.USTAR_FORMAT) as tar:
        folder = tarfile.TarInfo("bin")
        folder.type = tarfile.DIRTYPE
        folder.mode = 0o755
        tar.addfile(folder)
        info = tarfile.TarInfo("bin/quenfall")
        info.size = len(program)
        info.mode = 0o755
        tar.addfile(info, io.BytesIO(program))
    return out.getvalue()


# A release that starts the real program (bin/quenfall-real) and passes its report on,
# then ends one second after that report, leaving a mark at $QUENFALL_TEST_REPORTED.
SHORT_LIVED = b"""#!/usr/bin/env python3
import os, subprocess, time
here = os.path.dirname(os.path.abspath(__file__))
report = int(os.environ.pop("QUENFALL_UPDATE_REPORT_FD"))
read_end, write_end = os.pipe()
program = subprocess.Popen([os.path.join(here, "quenfall-real")], pass_fds=(write_end,),
                           env=dict(os.environ, QUENFALL_UPDATE_REPORT_FD=str(write_end)))
os.close(write_end)
line = os.read(read_end, 64)
os.write(report, line)
if line == b"ready\\n":
    open(os.environ["QUENFALL_TEST_REPORTED"], "w").close()
time.sleep(1)
program.kill()
program.wait()
"""


def short_lived_package():
    """The newer package with bin/quenfall replaced by SHORT_LIVED."""
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(RELEASES.newer)) as source, \
            tarfile.open(fileobj=out, mode="w:gz", format=tarfile.USTAR_FORMAT) as tar:
        for member in source.getmembers():
            data = source.extractfile(member) if member.isfile() else None
            if member.name == "bin/quenfall":
                real = tarfile.TarInfo("bin/quenfall-real")
                real.size, real.mode = member.size, 0o755
                tar.addfile(real, data)
                member.size = len(SHORT_LIVED)
                data = io.BytesIO(SHORT_LIVED)
            tar.addfile(member, data)
    return out.getvalue()


def repacked(package, entry=None):
    """`package` packed again, with one more entry added by `entry(tar)` when given."""
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(package)) as source, \
            tarfile.open(fileobj=out, mode="w:gz", format=tarfile.USTAR_FORMAT) as tar:
        for member in source.getmembers():
            tar.addfile(member, source.extractfile(member) if member.isfile() else None)
        if entry:
            entry(tar)
    return out.getvalue()


def hostile_tarball(entry):
    """The newer package with one more entry added by `entry(tar)`."""
    return repacked(RELEASES.newer, entry)


def add_file(name, data=b"x"):
    def entry(tar):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return entry


def add_link(name, target):
    def entry(tar):
        info = tarfile.TarInfo(name)
        info.type = tarfile.SYMTYPE
        info.linkname = target
        tar.addfile(info)
    return entry


class Server:
    """An HTTPS server on loopback answering from `routes` (path -> bytes) and
    `redirects` (path -> address). The manifest waits while `hold` is clear; `stall`
    paths never answer until the server stops; packages are sent in slow chunks so
    that progress shows. `certificate` None serves plain HTTP."""

    def __init__(self, certificate="server.pem"):
        self.routes = {}
        self.redirects = {}
        self.requested = []  # (path, time.time()) of each request, in order
        self.hold = threading.Event()
        self.hold.set()
        self.stopping = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requested.append((self.path, time.time()))
                if self.path.startswith("/stall"):
                    server.stopping.wait(60)
                    return
                if self.path.endswith(".json"):
                    server.hold.wait(30)
                if self.path in server.redirects:
                    self.send_response(302)
                    self.send_header("Location", server.redirects[self.path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = server.routes.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                step = max(1, len(body) // 20)
                try:
                    for at in range(0, len(body), step):
                        self.wfile.write(body[at:at + step])
                        if self.path.endswith(".tar.gz"):
                            time.sleep(0.05)
                except (ConnectionError, ssl.SSLError):
                    pass  # a program that ended while it downloaded

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        scheme = "http"
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(RELEASES.dir, certificate),
                                    os.path.join(RELEASES.dir, "server.key"))
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
            scheme = "https"
        self.base = f"{scheme}://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def offer(self, version, package, signature, notes=NOTES, url=None,
              platform="linux-x86_64"):
        """Serves a manifest of `version` whose package for `platform` is `package`,
        at `url` when given (another server's), else here."""
        self.routes["/pkg/quenfall.tar.gz"] = package
        self.routes["/latest.json"] = json.dumps({
            "version": version, "notes": notes, "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {platform: {"url": url or self.base + "/pkg/quenfall.tar.gz",
                                     "signature": signature}}}).encode()

    def stop(self):
        self.stopping.set()
        self.hold.set()
        self.httpd.shutdown()
        self.httpd.server_close()


RELEASES = None


def setUpModule():
    global RELEASES
    if not os.path.exists(TEST_BUILD):
        raise unittest.SkipTest(f"{TEST_BUILD} is not built")
    RELEASES = Releases()


def tearDownModule():
    if RELEASES:
        shutil.rmtree(RELEASES.dir, ignore_errors=True)


def processes_running(executable):
    """Process ids whose executable is `executable`."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe") == executable:
                    found.append(int(pid))
            except OSError:
                pass
    return found


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def end_process_group(pid):
    """Ends a program the old one started (it leads its own process group)."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class UpdateTest(unittest.TestCase):
    """The current version installed in its versioned folder, and a release server."""

    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.stop)
        self.home = tempfile.mkdtemp(prefix="quenfall-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.app_folder = RELEASES.install_current(os.path.join(self.home, "data"))
        self.binary = os.path.join(self.app_folder, CURRENT, "bin", "quenfall")
        self.updates_folder = os.path.join(self.home, "data", "local.marbelune.editor", "updates")
        self.env = {"QUENFALL_UPDATE_ENDPOINT": self.server.base + "/latest.json",
                    "QUENFALL_UPDATE_PUBLIC_KEY": RELEASES.public_key,
                    "QUENFALL_UPDATE_AUTHORITY": os.path.join(RELEASES.dir, "ca.pem")}

    def program(self, binary=None, env=None):
        saved = harness.BINARY
        harness.BINARY = binary or self.binary
        self.addCleanup(setattr, harness, "BINARY", saved)
        return Program(home=self.home, env=dict(self.env, **(env or {})))

    def other_server(self, certificate):
        server = Server(certificate)
        self.addCleanup(server.stop)
        return server

    def status(self, app, expected, timeout=40):
        return app.wait_for_text("main", "#update-status", expected, timeout=timeout)

    def panel_ready(self, app):
        """The page builds its Updates section as it starts."""
        app.wait_for("main", "return document.getElementById('update-check') !== null || null",
                     timeout=20)

    def check_again(self, app):
        self.panel_ready(app)
        app.execute("main", "document.getElementById('update-check').click()")

    def untouched(self):
        self.assertEqual(os.readlink(os.path.join(self.app_folder, "current")), CURRENT)
        self.assertEqual(sorted(os.listdir(self.app_folder)), [CURRENT, "current"])
        self.assertFalse(os.path.exists(os.path.join(self.home, "data", "x")))


class Updates(UpdateTest):

    def test_no_newer_release_says_so_and_a_stale_download_is_removed(self):
        # Not newer: that the manifest has no package for this machine does not matter.
        self.server.offer(CURRENT, RELEASES.current, RELEASES.sign(RELEASES.current, CURRENT),
                          platform="windows-x86_64")
        os.makedirs(self.updates_folder, mode=0o700)
        stale = os.path.join(self.updates_folder, f"{NEWER}.tar.gz")
        with open(stale, "wb") as f:
            f.write(RELEASES.newer)
        with self.program() as app:
            self.status(app, "You have the latest version of Quenfall.")
            self.assertTrue(app.execute("main", "return document.querySelector('.update-banner').hidden"))
            self.assertEqual(os.listdir(self.updates_folder), [])
            # The first check comes about 3 s after the main page started.
            started = app.execute("main", "return performance.timeOrigin") / 1000
            first = self.server.requested[0][1] - started
            self.assertTrue(2.9 <= first < 8, first)
            # Updates is the last section before Done; the banner sits just above the chat bar.
            self.assertEqual(app.execute("main", """
                const done = document.getElementById('settings-done');
                const banner = document.querySelector('.update-banner');
                return [done.previousElementSibling.classList.contains('update-settings'),
                        banner.nextElementSibling.classList.contains('chat-bar')]"""), [True, True])

    def test_a_newer_release_saves_the_work_downloads_installs_and_takes_over(self):
        # An older version left from before and the project the program reopens.
        os.makedirs(os.path.join(self.app_folder, "0.1.100", "bin"))
        project = os.path.join(self.home, "novel")
        chapter = harness.chapter_record("Arrival", ["The ship came in."])
        harness.make_project(self.home, project, [chapter])
        self.server.offer(NEWER, RELEASES.newer, RELEASES.sign(RELEASES.newer, NEWER))
        self.server.hold.clear()
        new_binary = os.path.join(self.app_folder, NEWER, "bin", "quenfall")
        # Whatever fails below, the new version the old one started does not outlive the
        # test: its window would stand beside the next test's on the same display.
        self.addCleanup(lambda: [end_process_group(pid) for pid in processes_running(new_binary)])
        with self.program() as app:
            self.panel_ready(app)
            app.execute("main", """
                window.__seen = [];
                new MutationObserver(() => window.__seen.push(
                    document.getElementById('update-summary').textContent))
                  .observe(document.getElementById('update-summary'),
                           {childList: true, characterData: true, subtree: true});""")
            self.server.hold.set()
            self.status(app, f"Quenfall {NEWER} is downloaded and ready.", timeout=60)
            seen = app.execute("main", "return window.__seen")
            progress = [s for s in seen if s.startswith(f"Downloading Quenfall {NEWER}… ")]
            self.assertTrue(any(s.endswith("%") and not s.endswith(" 100%") for s in progress), seen)
            notes = app.execute("main", """
                const p = document.querySelector('#update-notes p');
                return [p.textContent, p.children.length,
                        document.getElementById('update-notes').hidden]""")
            self.assertEqual(notes, [NOTES, 0, False])
            app.execute("main", "document.getElementById('settings-dialog').showModal()")
            app.screenshot("main", "update-ready")
            app.execute("main", "document.getElementById('settings-dialog').close()")

            # Written, not yet saved, and installed at once: the install saves it first. The
            # autosave would save it too, but only once the keys have rested for 850 ms, so
            # Install is pressed by the last key itself, and the page notes when the last key
            # came, when a save first began after it, and what its save state read when the
            # installer started. Only the first depends on the page alone, not on how long
            # the installer's own steps take on a loaded machine.
            app.wait_for_chapter("Arrival")
            app.execute("main", """
                window.__lastKey = null;
                window.__saveBegan = null;
                window.__installer = null;
                document.addEventListener('keydown', () => { window.__lastKey = performance.now(); }, true);
                document.addEventListener('keyup', (event) => {
                  if (event.key === '.') setTimeout(() => document.getElementById('update-install').click());
                }, true);
                const saveState = document.getElementById('save-state');
                new MutationObserver(() => {
                  if (window.__lastKey !== null && window.__saveBegan === null &&
                      saveState.textContent === 'Saving…') window.__saveBegan = performance.now();
                }).observe(saveState, {childList: true, characterData: true, subtree: true});
                const status = document.getElementById('update-status');
                new MutationObserver(() => {
                  if (window.__installer || status.textContent !== 'Starting the installer…') return;
                  window.__installer = {at: performance.now(), saveState: saveState.textContent};
                }).observe(status, {childList: true, characterData: true, subtree: true});""")
            app.focus_editor_end()
            app.type_text("main", " Nobody waited.")
            installer = app.wait_for("main", "return window.__installer", timeout=30)
            last_key, save_began = app.execute("main", "return [window.__lastKey, window.__saveBegan]")
            self.assertIsNotNone(save_began, "no save began before the installer started")
            self.assertLess(save_began - last_key, 850,
                            "the first save came only when the autosave could have made it")
            self.assertEqual(installer["saveState"], "Saved")

            started = harness.wait_until(lambda: processes_running(new_binary), timeout=30)
            for pid in started:
                self.addCleanup(end_process_group, pid)
            self.assertTrue(started, "the new version did not start")
            # The old program ends only once the new one has started its workspace and stayed up.
            gone = harness.wait_until(lambda: not processes_running(self.binary), timeout=90)
            self.assertTrue(gone, "the old version is still running (current is %s)" %
                            os.readlink(os.path.join(self.app_folder, "current")))
            self.assertEqual(os.readlink(os.path.join(self.app_folder, "current")), NEWER)
            self.assertEqual(sorted(os.listdir(self.app_folder)), [CURRENT, NEWER, "current"])
            self.assertTrue(processes_running(new_binary), "the new version ended after it took over")
            windows = harness.wait_until(lambda: harness.find_windows("Quenfall", pid=started[0]),
                                         timeout=30)
            self.assertTrue(windows, "the new version shows no window")
            saved = harness.load_chapter_file(self.home, chapter["id"])
            self.assertIn("ok", saved, saved)
            self.assertEqual(harness.plain_text(saved["ok"]["data"]["content"]),
                             "The ship came in. Nobody waited.")
            # The package downloaded for the install is not kept; the new version is on
            # trial until it has run a whole session.
            self.assertEqual(os.listdir(self.updates_folder), ["trial.json"])
            with open(os.path.join(self.updates_folder, "trial.json")) as f:
                self.assertEqual(json.load(f), {"version": 1, "trying": NEWER, "previous": CURRENT})
            # Closed normally, it is kept, and the version it replaced goes.
            harness.press_close_button("Quenfall")
            self.assertTrue(harness.wait_until(lambda: not processes_running(new_binary), timeout=60),
                            "the new version did not close")
            self.assertEqual(os.readlink(os.path.join(self.app_folder, "current")), NEWER)
            self.assertEqual(sorted(os.listdir(self.app_folder)), [NEWER, "current"])
            self.assertEqual(os.listdir(self.updates_folder), [])

    def test_refusals_leave_the_installed_version_untouched(self):
        newer = RELEASES.newer
        flipped = bytearray(newer)
        flipped[len(flipped) // 2] ^= 1
        unknown_authority = self.other_server("unknown-server.pem")
        other_host = self.other_server("other-host.pem")
        plain = self.other_server(None)
        for server in (unknown_authority, other_host, plain):
            server.routes["/pkg/quenfall.tar.gz"] = newer
        self.server.redirects["/pkg/plain.tar.gz"] = plain.base + "/pkg/quenfall.tar.gz"
        signed = RELEASES.sign(newer, NEWER)
        unreachable = "Unable to download updates. The update server could not be reached"
        did_not_start = f"Update postponed: Quenfall {NEWER} did not start, so this version stays in use."
        # (case, package, signature, package address, status after the check, after installing)
        cases = [
            ("flipped byte", bytes(flipped), signed, None,
             "Unable to download updates. The update's signature does not match the package.", None),
            ("another key", newer, RELEASES.sign(newer, NEWER, key="other"), None,
             "Unable to download updates. The update is signed with another key.", None),
            ("older version in the trusted comment", newer, RELEASES.sign(newer, CURRENT), None,
             f"Unable to download updates. The update's signature is for another version than {NEWER}.",
             None),
            ("another file in the trusted comment", newer,
             RELEASES.sign(newer, NEWER, file=f"quenfall-{NEWER}-linux-aarch64.tar.gz"), None,
             "Unable to download updates. The update's signature is for another file than "
             f"{package_name(NEWER)}.", None),
            ("unknown certificate authority", newer, signed,
             unknown_authority.base + "/pkg/quenfall.tar.gz",
             f"{unreachable} (SSL peer certificate or SSH remote key was not OK).", None),
            ("wrong host name", newer, signed, other_host.base + "/pkg/quenfall.tar.gz",
             f"{unreachable} (SSL peer certificate or SSH remote key was not OK).", None),
            ("redirect to http:", newer, signed, self.server.base + "/pkg/plain.tar.gz",
             f"{unreachable} (Unsupported protocol).", None),
        ]
        for name, entry in (
                ("parent path", add_file("../x")),
                ("absolute path", add_file("/x")),
                ("link", add_link("share/escape", "/etc"))):
            package = hostile_tarball(entry)
            cases.append((name, package, RELEASES.sign(package, NEWER), None, None,
                          "Update postponed: Unable to install the update: the package holds"))
        # Signed and unpacked, but the new program cannot start here: it is ended, and
        # this one stays.
        for name, program in (("program exits at once", b"#!/bin/sh\nexit 3\n"),
                              ("damaged program", b"\x7fELF\x02\x01\x01" + bytes(200))):
            package = package_with_program(program)
            cases.append((name, package, RELEASES.sign(package, NEWER), None, None, did_not_start))
        with self.program() as app:
            for name, package, signature, url, checked, installed in cases:
                with self.subTest(name):
                    self.server.offer(NEWER, package, signature, url=url)
                    self.check_again(app)
                    if checked:
                        self.status(app, checked)
                    else:
                        self.status(app, f"Quenfall {NEWER} is downloaded and ready.")
                        app.execute("main", "document.getElementById('update-install').click()")
                        text = app.wait_for("main", """
                            const t = document.getElementById('update-status').textContent;
                            return t.startsWith('Update postponed: ') ? t : null""", timeout=90)
                        self.assertTrue(text.startswith(installed), text)
                        self.assertTrue(app.execute(
                            "main", "return document.querySelector('.update-banner').hidden"))
                        self.assertEqual(processes_running(
                            os.path.join(self.app_folder, NEWER, "bin", "quenfall")), [])
                    self.assertTrue(processes_running(self.binary))
                    self.untouched()

    def test_a_release_that_ends_soon_after_showing_its_workspace_is_rolled_back(self):
        package = short_lived_package()
        self.server.offer(NEWER, package, RELEASES.sign(package, NEWER))
        reported = os.path.join(self.home, "reported")
        new_binary = os.path.join(self.app_folder, NEWER, "bin", "quenfall-real")
        with self.program(env={"QUENFALL_TEST_REPORTED": reported}) as app:
            self.status(app, f"Quenfall {NEWER} is downloaded and ready.", timeout=60)
            app.execute("main", "document.getElementById('update-install').click()")
            text = app.wait_for("main", """
                const t = document.getElementById('update-status').textContent;
                return t.startsWith('Update postponed: ') ? t : null""", timeout=120)
            self.assertEqual(text, f"Update postponed: Quenfall {NEWER} stopped soon after it "
                                   "started, so this version stays in use.")
            # It had reported its workspace started before it ended.
            self.assertTrue(os.path.exists(reported))
            self.assertTrue(processes_running(self.binary))
            self.assertEqual(processes_running(new_binary), [])
            self.untouched()
            self.assertTrue(app.execute("main", "return document.querySelector('.update-banner').hidden"))
            app.execute("main", """
                const dialog = document.getElementById('settings-dialog');
                dialog.showModal();
                setTimeout(() => document.getElementById('update-status').scrollIntoView(), 100);""")
            time.sleep(0.5)
            app.screenshot("main", "update-postponed")

    def test_every_window_stays_locked_from_the_final_save_until_the_hand_over_ends(self):
        alpha = harness.chapter_record("Alpha", ["Alpha text."])
        beta = harness.chapter_record("Beta", ["Beta text."])
        harness.make_project(self.home, os.path.join(self.home, "Novel"), [alpha, beta])
        package = short_lived_package()
        self.server.offer(NEWER, package, RELEASES.sign(package, NEWER))
        with self.program(env={"QUENFALL_TEST_REPORTED": os.path.join(self.home, "reported")}) as app:
            editor = app.detach_chapter("Alpha", beta)
            self.status(app, f"Quenfall {NEWER} is downloaded and ready.", timeout=60)
            # Typed just before Install: the final save takes it.
            app.focus_editor_end(editor)
            app.type_text(editor, " Before.")
            app.execute("main", "document.getElementById('update-install').click()")
            self.status(app, "Starting the installer…")
            # While the new version starts, the detached window takes no keys.
            app.type_text(editor, " During.")
            self.assertEqual(app.editor_text(editor), "Beta text. Before.")
            self.assertEqual(harness.plain_text(
                harness.load_chapter_file(self.home, beta["id"])["ok"]["data"]["content"]),
                "Beta text. Before.")
            self.assertTrue(app.execute(editor, "return document.getElementById('workspace').inert"))
            app.wait_for("main", """
                return document.getElementById('update-status').textContent
                  .startsWith('Update postponed: ') || null""", timeout=120)
            # Given back once the install has failed.
            app.wait_for(editor, "return !document.getElementById('workspace').inert || null")
            app.focus_editor_end(editor)
            app.type_text(editor, " After.")
            self.assertEqual(app.editor_text(editor), "Beta text. Before. After.")
            self.untouched()

    def test_a_new_version_whose_old_program_ended_before_it_looked_answers_later_starts(self):
        self.server.offer(NEWER, RELEASES.newer, RELEASES.sign(RELEASES.newer, NEWER))
        new_binary = os.path.join(self.app_folder, NEWER, "bin", "quenfall")
        self.addCleanup(lambda: [end_process_group(pid) for pid in processes_running(new_binary)])
        with self.program() as app:
            self.status(app, f"Quenfall {NEWER} is downloaded and ready.", timeout=60)
            old = app.program_pid()
            app.execute("main", "document.getElementById('update-install').click()")
            started = harness.wait_until(lambda: processes_running(new_binary), timeout=60, step=0.002)
            self.assertTrue(started, "the new version did not start")
            [new] = started
            # Held at the start of its start-up while the old program ends, killed: the new
            # version reaches its guard with another process as its parent.
            os.kill(new, signal.SIGSTOP)
            os.kill(old, signal.SIGKILL)
            self.assertTrue(harness.wait_until(lambda: parent_of(new) != old, timeout=30))
            os.kill(new, signal.SIGCONT)
            windows = harness.wait_until(lambda: harness.find_windows("Quenfall", pid=new), timeout=60)
            self.assertTrue(windows, "the new version shows no window")
        # The hand-over was cut short: `current` still names the old version, and the start
        # the desktop makes through it hands over to the new version, which runs on.
        started = time.monotonic()
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   **self.env)
        env.pop("QUENFALL_AUTOMATION", None)
        later = subprocess.Popen([os.path.join(self.app_folder, "current", "bin", "quenfall")],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True)
        try:
            _, err = later.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            later.kill()
            later.communicate()
            self.fail("the later start did not hand over to the new version")
        self.assertEqual((later.returncode, err), (0, ""))
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(processes_running(new_binary), [new])

    def test_a_failed_hand_over_to_the_version_current_names_leaves_its_folder(self):
        # `current` names the offered version, while an older copy is the one running.
        with tarfile.open(fileobj=io.BytesIO(RELEASES.current)) as tar:
            tar.extractall(os.path.join(self.app_folder, NEWER), filter="data")
        os.remove(os.path.join(self.app_folder, "current"))
        os.symlink(NEWER, os.path.join(self.app_folder, "current"))
        package = package_with_program(b"#!/bin/sh\nexit 3\n")
        self.server.offer(NEWER, package, RELEASES.sign(package, NEWER))
        with self.program() as app:
            self.status(app, f"Quenfall {NEWER} is downloaded and ready.", timeout=60)
            app.execute("main", "document.getElementById('update-install').click()")
            self.status(app, f"Update postponed: Quenfall {NEWER} did not start, so this "
                             "version stays in use.", timeout=90)
            self.assertEqual(os.readlink(os.path.join(self.app_folder, "current")), NEWER)
            self.assertEqual(sorted(os.listdir(self.app_folder)), [CURRENT, NEWER, "current"])
            with open(os.path.join(self.app_folder, "current", "bin", "quenfall"), "rb") as f:
                installed = f.read()
            with open(self.binary, "rb") as f:
                self.assertTrue(installed == f.read(), "the copy current names was replaced")

    def test_a_package_replaced_on_disk_after_download_is_refused(self):
        self.server.offer(NEWER, RELEASES.newer, RELEASES.sign(RELEASES.newer, NEWER))
        with self.program() as app:
            self.status(app, f"Quenfall {NEWER} is downloaded and ready.", timeout=60)
            folder = os.path.join(self.home, "data", "local.marbelune.editor", "updates")
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
            package = os.path.join(folder, f"{NEWER}.tar.gz")
            replacement = package + ".new"
            with open(replacement, "wb") as f:
                f.write(RELEASES.current)
            os.chmod(replacement, 0o600)
            os.rename(replacement, package)
            app.execute("main", "document.getElementById('update-install').click()")
            self.status(app, "Update postponed: The update's signature does not match the package.")
            self.untouched()

    def test_a_stalled_server_times_out(self):
        with self.program(env={"QUENFALL_UPDATE_ENDPOINT": self.server.base + "/stall/latest.json"}) as app:
            self.status(app, "Unable to check for updates. The update server did not answer in time.",
                        timeout=45)
            self.untouched()

    def test_postponed_while_a_document_operation_runs_and_the_release_stays_ready(self):
        self.server.offer(NEWER, RELEASES.newer, RELEASES.sign(RELEASES.newer, NEWER))
        with self.program() as app:
            self.status(app, f"Quenfall {NEWER} is downloaded and ready.", timeout=60)
            # Choosing a project runs as a document operation while its folder dialog is open.
            app.execute("main", "setTimeout(() => document.getElementById('open-project').click(), 0)")
            app.wait_for("main", "return document.getElementById('save').disabled || null", timeout=10)
            app.execute("main", "document.getElementById('update-install').click()")
            self.status(app, "Update postponed: Error: Finish the current document operation "
                             "before installing.")
            self.assertEqual(app.execute("main", """
                const b = document.getElementById('update-install');
                return [b.hidden, b.disabled]"""), [False, False])
            self.untouched()

    def test_an_editor_window_has_the_section_inactive_and_is_refused_the_check(self):
        with self.program() as app:
            editor = app.open_editor_window()
            app.wait_for_text(editor, "#update-status",
                              "Automatic updates are available in installed release builds.",
                              timeout=40)
            self.assertTrue(app.execute(editor, "return document.getElementById('update-check').disabled"))
            refused = app.invoke(editor, "plugin:updater|check")
            self.assertEqual(refused.get("error"), "Command plugin:updater|check not allowed by ACL")

    def test_a_program_outside_its_versioned_folder_checks_but_does_not_install(self):
        self.server.offer(NEWER, RELEASES.newer, RELEASES.sign(RELEASES.newer, NEWER))
        with self.program(binary=TEST_BUILD) as app:
            self.status(app, f"Unable to download updates. Quenfall {NEWER} is available, but this "
                             "copy was not installed by its updater, so install the new version "
                             "the way this copy was installed.")
            self.untouched()


GIVEN_UP = f"Quenfall {NEWER} stopped unexpectedly, so the previous version is back in use."


class UpdateTrials(UpdateTest):
    """A new version is on trial until it has run a whole session: one that ends before
    gives way to the version it replaced at the next start."""

    def take_over(self, trial_seconds):
        """Installs the newer release from the current version and waits until it has
        taken over; answers its process id and when it was seen first."""
        self.server.offer(NEWER, RELEASES.newer, RELEASES.sign(RELEASES.newer, NEWER))
        self.addCleanup(lambda: [end_process_group(pid) for pid in processes_running(self.new_binary)])
        with self.program(env={"QUENFALL_UPDATE_TRIAL_SECONDS": str(trial_seconds)}) as app:
            self.status(app, f"Quenfall {NEWER} is downloaded and ready.", timeout=60)
            app.execute("main", "document.getElementById('update-install').click()")
            started = harness.wait_until(lambda: processes_running(self.new_binary), timeout=60)
            seen = time.monotonic()
            self.assertTrue(started, "the new version did not start")
            self.assertTrue(harness.wait_until(lambda: not processes_running(self.binary), timeout=90),
                            "the old version did not hand over")
        self.assertEqual(os.readlink(self.current), NEWER)
        return started[0], seen

    def start_again(self):
        """The program as the desktop starts it: through the link `current` names."""
        return self.program(binary=os.path.join(self.current, "bin", "quenfall"))

    def setUp(self):
        super().setUp()
        self.new_binary = os.path.join(self.app_folder, NEWER, "bin", "quenfall")
        self.current = os.path.join(self.app_folder, "current")
        self.trial = os.path.join(self.updates_folder, "trial.json")

    def given_up(self, end, ends_after=0):
        """The new version is ended by `end` (given its process id) `ends_after` seconds
        after it started, at the earliest once it has taken over, well within its trial:
        the next start runs the previous version, `current` names it, and the main window
        says so once."""
        pid, seen = self.take_over(trial_seconds=90)
        time.sleep(max(0, seen + ends_after - time.monotonic()))
        end(pid)
        self.assertTrue(harness.wait_until(lambda: not processes_running(self.new_binary), timeout=30),
                        "the new version did not end")
        with self.start_again() as app:
            self.assertTrue(processes_running(self.binary), "the previous version is not running")
            self.assertEqual(processes_running(self.new_binary), [])
            self.assertEqual(os.readlink(self.current), CURRENT)
            app.wait_for_text("main", "#notice .notice-message", GIVEN_UP, timeout=40)
            # Said once; the version given up is not kept.
            self.assertFalse(os.path.exists(self.trial))
            self.assertEqual(sorted(os.listdir(self.app_folder)), [CURRENT, "current"])
            app.screenshot("main", f"update-given-up-{ends_after}")

    @staticmethod
    def crash_page_twice(pid):
        """Ends the program's page process, and again once it has come back: the window is
        given up and the program ends by itself, which is no normal close."""
        pages = harness.wait_until(lambda: harness.web_processes(pid))
        for page in pages:
            os.kill(page, signal.SIGKILL)
        back = harness.wait_until(lambda: set(harness.web_processes(pid)) - set(pages), timeout=30)
        # A page killed while it loads takes WebKit down with it: so once it has loaded,
        # well within the moments after which a crash counts as a new one.
        time.sleep(5)
        for page in back:
            os.kill(page, signal.SIGKILL)

    def test_a_version_whose_page_keeps_crashing_once_it_has_taken_over_gives_way(self):
        self.given_up(self.crash_page_twice)

    def test_a_version_that_is_killed_60_s_after_it_started_gives_way(self):
        self.given_up(end_process_group, ends_after=60)

    def test_a_version_that_stays_up_through_its_trial_is_kept(self):
        pid, seen = self.take_over(trial_seconds=15)
        # Proven by staying up: the record goes, and so does the version it replaced.
        self.assertTrue(harness.wait_until(lambda: not os.path.exists(self.trial), timeout=60),
                        "the trial did not end")
        self.assertGreaterEqual(time.monotonic() - seen, 14)
        self.assertEqual(sorted(os.listdir(self.app_folder)), [NEWER, "current"])
        end_process_group(pid)
        self.assertTrue(harness.wait_until(lambda: not processes_running(self.new_binary)))
        with self.start_again() as app:
            self.assertTrue(processes_running(self.new_binary), "the new version is not running")
            self.assertEqual(os.readlink(self.current), NEWER)
            app.wait_for_startup(timeout=40)
            # Asked after the page asked as its workspace started: nothing to say.
            self.assertEqual(app.invoke("main", "plugin:updater|started"), {"ok": None})
            self.assertNotIn("stopped unexpectedly", app.text("main", "#notice .notice-message") or "")


class Packaging(unittest.TestCase):
    def test_a_package_carries_the_version_built_into_its_program(self):
        out = tempfile.mkdtemp(prefix="quenfall-package-")
        self.addCleanup(shutil.rmtree, out, True)
        unstamped = os.path.join(out, "unstamped")
        shutil.copy("/bin/true", unstamped)
        for name, args, error in (
                ("another version", ["--binary", TEST_BUILD, "--version", NEWER],
                 f"The program at {TEST_BUILD} is version {CURRENT}, so it cannot be packaged "
                 f"as version {NEWER}."),
                ("a program without a version", ["--binary", unstamped],
                 f"The program at {unstamped} does not say which version it is, so it cannot "
                 "be packaged.")):
            with self.subTest(name):
                done = subprocess.run([PACKAGE, *args, "--out", os.path.join(out, "refused")],
                                      capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stderr.strip()), (1, error))
                self.assertFalse(os.path.exists(os.path.join(out, "refused")))
        # Without --version the program's own version labels the package.
        made = run(PACKAGE, "--binary", TEST_BUILD, "--out", out).stdout.strip()
        self.assertEqual(made, os.path.join(out, package_name(CURRENT)))


if __name__ == "__main__":
    unittest.main()
