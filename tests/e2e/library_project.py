"""Reference projects for the library tests and benchmark: small pictures written by
hand, the foreign fixtures, hostile markup pointed at a loopback listener, a Word bomb."""

import http.server
import json
import os
import shutil
import struct
import threading
import zipfile
import zlib

from harness import ROOT

FIXTURES = os.path.join(ROOT, "tests", "fixtures")


def png(width, height):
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


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return path


def make_project(home, name="Atlas"):
    """A project folder remembered as the project opened last; returns its root."""
    root = os.path.join(home, "writing", name)
    os.makedirs(os.path.join(root, "Story"))
    data = os.path.join(home, "data", "local.marbelune.editor")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "project.json"), "w") as f:
        f.write(json.dumps(root))
    return root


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
    write(root, "Images/pic.png", png(3, 2))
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
    write(root, "World/Maps/city.png", png(2, 2))
    write(root, "World/a.txt", "A world note.\n")
    os.makedirs(os.path.join(root, "World", "Empty"))
