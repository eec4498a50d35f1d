"""Updates end to end: the test build of the program, installed in its versioned
folder, against a loopback HTTPS server with a test certificate authority and
releases signed by Debian's minisign."""

import base64
import http.server
import io
import json
import os
import shutil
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
        for key in ("release", "other"):
            run("minisign", "-G", "-W", "-p", f"{d}/{key}.pub", "-s", f"{d}/{key}.key")
        with open(f"{d}/release.pub", "rb") as f:
            self.public_key = base64.b64encode(f.read()).decode()
        # The program itself as the packaging script lays it out, current and newer.
        for version in (CURRENT, NEWER):
            run(os.path.join(ROOT, "scripts", "package"), "--binary", TEST_BUILD,
                "--version", version, "--out", f"{d}/{version}")
        self.current = self.read(f"{CURRENT}/quenfall-{CURRENT}-linux-x86_64.tar.gz")
        self.newer = self.read(f"{NEWER}/quenfall-{NEWER}-linux-x86_64.tar.gz")

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def sign(self, package, version, key="release"):
        """The manifest's signature: Base64 of minisign's signature file."""
        path = os.path.join(self.dir, "to-sign.tar.gz")
        with open(path, "wb") as f:
            f.write(package)
        run("minisign", "-S", "-s", os.path.join(self.dir, f"{key}.key"), "-m", path,
            "-x", path + ".minisig", "-t", f"version:{version} file:package.tar.gz")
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


def hostile_tarball(entry):
    """The newer package with one more entry added by `entry(tar)`."""
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(RELEASES.newer)) as source, \
            tarfile.open(fileobj=out, mode="w:gz", format=tarfile.USTAR_FORMAT) as tar:
        for member in source.getmembers():
            tar.addfile(member, source.extractfile(member) if member.isfile() else None)
        entry(tar)
    return out.getvalue()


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
    """An HTTPS server on loopback answering from `routes` (path -> bytes). The
    manifest waits for `release_manifest` when `hold` is set; `stall` paths never
    answer until the server stops; packages are sent in slow chunks so that
    progress shows."""

    def __init__(self):
        self.routes = {}
        self.hold = threading.Event()
        self.hold.set()
        self.stopping = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/stall"):
                    server.stopping.wait(60)
                    return
                if self.path.endswith(".json"):
                    server.hold.wait(30)
                body = server.routes.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                step = max(1, len(body) // 20)
                for at in range(0, len(body), step):
                    self.wfile.write(body[at:at + step])
                    if self.path.endswith(".tar.gz"):
                        time.sleep(0.05)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(RELEASES.dir, "server.pem"),
                                os.path.join(RELEASES.dir, "server.key"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.base = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def offer(self, version, package, signature, notes=NOTES):
        self.routes["/pkg/quenfall.tar.gz"] = package
        self.routes["/latest.json"] = json.dumps({
            "version": version, "notes": notes, "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {"linux-x86_64": {"url": self.base + "/pkg/quenfall.tar.gz",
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


class Updates(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.addCleanup(self.server.stop)
        self.home = tempfile.mkdtemp(prefix="quenfall-e2e-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.app_folder = RELEASES.install_current(os.path.join(self.home, "data"))
        self.binary = os.path.join(self.app_folder, CURRENT, "bin", "quenfall")
        self.env = {"QUENFALL_UPDATE_ENDPOINT": self.server.base + "/latest.json",
                    "QUENFALL_UPDATE_PUBLIC_KEY": RELEASES.public_key,
                    "QUENFALL_UPDATE_AUTHORITY": os.path.join(RELEASES.dir, "ca.pem")}

    def program(self, binary=None, env=None):
        saved = harness.BINARY
        harness.BINARY = binary or self.binary
        self.addCleanup(setattr, harness, "BINARY", saved)
        return Program(home=self.home, env=dict(self.env, **(env or {})))

    def status(self, app, expected, timeout=40):
        return app.wait_for_text("main", "#update-status", expected, timeout=timeout)

    def panel_ready(self, app):
        """The page builds its Updates section once the project overview has come."""
        app.wait_for("main", "return document.getElementById('update-check') !== null || null",
                     timeout=20)

    def check_again(self, app):
        self.panel_ready(app)
        app.execute("main", "document.getElementById('update-check').click()")

    def untouched(self):
        self.assertEqual(os.readlink(os.path.join(self.app_folder, "current")), CURRENT)
        self.assertEqual(sorted(n for n in os.listdir(self.app_folder) if not n.startswith(".")),
                         [CURRENT, "current"])
        self.assertFalse(os.path.exists(os.path.join(self.home, "data", "x")))

    def test_no_newer_release_says_so(self):
        self.server.offer(CURRENT, RELEASES.current, RELEASES.sign(RELEASES.current, CURRENT))
        with self.program() as app:
            self.status(app, "You have the latest version of Quenfall.")
            self.assertTrue(app.execute("main", "return document.querySelector('.update-banner').hidden"))

    def test_a_newer_release_downloads_shows_its_notes_as_text_installs_and_starts(self):
        self.server.offer(NEWER, RELEASES.newer, RELEASES.sign(RELEASES.newer, NEWER))
        self.server.hold.clear()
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
            app.execute("main", "document.getElementById('update-install').click()")
            new_binary = os.path.join(self.app_folder, NEWER, "bin", "quenfall")
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not processes_running(new_binary):
                time.sleep(0.2)
            started = processes_running(new_binary)
            for pid in started:
                self.addCleanup(lambda p=pid: os.kill(p, 9) if os.path.exists(f"/proc/{p}") else None)
            self.assertTrue(started, "the new version did not start")
            self.assertEqual(os.readlink(os.path.join(self.app_folder, "current")), NEWER)
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and processes_running(self.binary):
                time.sleep(0.2)
            self.assertEqual(processes_running(self.binary), [])
            # The new program opens its window; on a busy machine it starts WebKit while
            # the old one is still ending, so it is given a minute.
            deadline = time.monotonic() + 60
            windows = ""
            while time.monotonic() < deadline and not windows:
                windows = subprocess.run(["xdotool", "search", "--pid", str(started[0]),
                                          "--name", "Quenfall"],
                                         capture_output=True, text=True).stdout.strip()
                time.sleep(0.3)
            self.assertTrue(windows, "the new version shows no window (it is %s)" %
                            ("running" if processes_running(new_binary) else "no longer running"))

    def test_refusals_leave_the_installed_version_untouched(self):
        newer = RELEASES.newer
        flipped = bytearray(newer)
        flipped[len(flipped) // 2] ^= 1
        cases = [
            ("flipped byte", bytes(flipped), RELEASES.sign(newer, NEWER),
             "Unable to download updates. The update's signature does not match the package."),
            ("another key", newer, RELEASES.sign(newer, NEWER, key="other"),
             "Unable to download updates. The update is signed with another key."),
            ("older version in the trusted comment", newer, RELEASES.sign(newer, CURRENT),
             f"Unable to download updates. The update's signature is for another version than {NEWER}."),
        ]
        for name, archive, entry in (
                ("parent path", None, add_file("../x")),
                ("absolute path", None, add_file("/x")),
                ("link", None, add_link("share/escape", "/etc"))):
            package = hostile_tarball(entry)
            cases.append((name, package, RELEASES.sign(package, NEWER), None))
        with self.program() as app:
            for name, package, signature, expected in cases:
                with self.subTest(name):
                    self.server.offer(NEWER, package, signature)
                    self.check_again(app)
                    if expected:
                        self.status(app, expected)
                    else:
                        self.status(app, f"Quenfall {NEWER} is downloaded and ready.")
                        app.execute("main", "document.getElementById('update-install').click()")
                        text = app.wait_for("main", """
                            const t = document.getElementById('update-status').textContent;
                            return t.startsWith('Update postponed: ') ? t : null""", timeout=30)
                        self.assertTrue(text.startswith("Update postponed: Unable to install the update: the package holds"), text)
                    self.untouched()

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
                              "Automatic updates are available in installed release builds.")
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


if __name__ == "__main__":
    unittest.main()
