"""How commands and their answers cross the bridge: arguments as the page wrote them,
small answers inline, large answers (a chapter, a file's bytes) through a one-time
app://localhost/.answer/<token> address that only the calling window can fetch, once."""

import hashlib
import os
import random
import unittest

from harness import Program, chapter_record, load_chapter_file, make_project, temporary_folder
from harness import write

ANSWER = "app://localhost/.answer/"

# Holds back the next large JSON answer of the page's bridge before the page interface
# sees it, and gives its token: the call itself never settles.
CATCH_TOKEN = """
const [id] = arguments;
let caught = null;
const grab = (e) => {
  if (caught !== null || typeof e.detail !== 'string') return;
  const reply = e.detail.slice(e.detail.indexOf(' ') + 1);
  if (reply[0] !== 'J') return;
  caught = reply.slice(1);
  e.stopImmediatePropagation();
};
window.addEventListener('quenfall:answer', grab, true);
window.__QUENFALL__.invoke('load_chapter', {id}).catch(() => {});
const wait = () => {
  if (caught === null) { setTimeout(wait, 10); return; }
  window.removeEventListener('quenfall:answer', grab, true);
  done(caught);
};
wait();
"""

FETCH = """
const [address] = arguments;
fetch(address, {cache: 'no-store'}).then(async (r) => done({
  status: r.status,
  type: r.headers.get('Content-Type'),
  nosniff: r.headers.get('X-Content-Type-Options'),
  policy: r.headers.get('Content-Security-Policy'),
  body: r.status === 200 ? await r.json() : null,
}), (error) => done({failed: String(error)}));
"""

DIGEST = """
const [path] = arguments;
window.__QUENFALL__.invoke('read_reference', {path}).then(async (bytes) => {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  done({kind: bytes.constructor.name, length: bytes.length,
        sha256: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('')});
}, (error) => done({error: String(error)}));
"""

# Keeps the first character of every answer the page's bridge passes on: "{" JSON
# inline, "B" Base64 inline, "J" and "F" a token of a JSON answer or of bytes.
WATCH_KINDS = """
window.__answerKinds = [];
window.addEventListener('quenfall:answer', (e) => {
  window.__answerKinds.push(e.detail[e.detail.indexOf(' ') + 1]);
}, true);
"""

TAKE_KINDS = "const kinds = window.__answerKinds; window.__answerKinds = []; return kinds;"


def big_chapter(title):
    """About 200 KB of text with quotes, backslashes, tabs and text outside ASCII."""
    line = "\u201cTide\u201d said \"Mara\" \\ </script> \t \u00abKapitel\u00bb \U0001F4D6 "
    return chapter_record(title, [f"{n}. " + line * 6 for n in range(600)])


class LargeAnswers(unittest.TestCase):
    def test_large_answers_arrive_equal_once_and_only_in_the_calling_window(self):
        chapter = big_chapter("Harbour")
        rng = random.Random(32)
        blob = bytes(rng.getrandbits(8) for _ in range(300_000))
        with temporary_folder("quenfall-e2e-transport-") as home:
            root = os.path.join(home, "Novel")
            make_project(home, root, [chapter])
            write(root, "Refs/blob.txt", blob)
            write(root, "Refs/small.txt", b"small \xc2\xab\xc2\xbb")
            on_disk = load_chapter_file(home, chapter["id"])
            self.assertIn("ok", on_disk)
            with Program(home=home) as app:
                app.wait_for_chapter("Harbour", timeout=60)
                app.execute("main", WATCH_KINDS)
                app.execute("main", TAKE_KINDS)
                # A chapter and a file's bytes, large and small, arrive as the core gave
                # them; the large ones by address, the small ones inline.
                self.assertEqual(app.invoke("main", "load_chapter", {"id": chapter["id"]}),
                                 on_disk)
                # The page's own calls (polls) may answer meanwhile, small and inline.
                self.assertIn("J", app.execute("main", TAKE_KINDS))
                for path, data, kind in (("Refs/blob.txt", blob, "F"),
                                         ("Refs/small.txt", b"small \xc2\xab\xc2\xbb", "B")):
                    with self.subTest(path=path):
                        self.assertEqual(app.execute_async("main", DIGEST, path),
                                         {"kind": "Uint8Array", "length": len(data),
                                          "sha256": hashlib.sha256(data).hexdigest()})
                        kinds = app.execute("main", TAKE_KINDS)
                        self.assertIn(kind, kinds)
                        self.assertEqual([k for k in kinds if k in "FBJ"], [kind])

                # Errors still reject with the core's text.
                refused = app.invoke("main", "load_chapter", {"id": "not-a-chapter"})
                self.assertEqual(refused.get("type"), "string")
                self.assertTrue(refused["error"])

                token = app.execute_async("main", CATCH_TOKEN, chapter["id"])
                self.assertRegex(token, r"^[0-9a-f]{64}$")
                editor = app.open_editor_window()
                # Another window cannot take it, and its try leaves it for the caller.
                self.assertEqual(app.execute_async(editor, FETCH, ANSWER + token)["status"], 404)
                first = app.execute_async("main", FETCH, ANSWER + token)
                self.assertEqual(first["status"], 200)
                self.assertEqual(first["body"], on_disk)
                self.assertEqual(first["type"], "application/json; charset=utf-8")
                self.assertEqual(first["nosniff"], "nosniff")
                self.assertIn("default-src 'self'", first["policy"])
                # Used once; unknown and malformed tokens, and file names, are refused alike.
                for address in (ANSWER + token, ANSWER + "0" * 64, ANSWER + token.upper(),
                                ANSWER + token[:32], ANSWER + "index.html",
                                ANSWER + token + "/index.html"):
                    with self.subTest(address=address):
                        self.assertEqual(app.execute_async("main", FETCH, address)["status"], 404)

    def test_arguments_with_every_kind_of_text_cross_intact(self):
        with Program() as app:
            self.assertTrue(app.collect("main", "e2e-big"))
            text = "\n\"{}\" \\n </script> \u2028\u2029 \U0001F4D6 " * 20_000
            payload = {"text": text, "list": list(range(1000)), "nested": {"a\nb": [None, 1.5]}}
            self.assertEqual(app.emit("main", "e2e-big", payload), {"ok": None})
            self.assertEqual(app.wait_for_events("main", "e2e-big", 1, timeout=30),
                             [{"event": "e2e-big", "payload": payload}])


if __name__ == "__main__":
    unittest.main()
