"""Reference previews in the real program cannot reach the page's own controls: a hostile
HTML and a hostile Markdown reference hold a label for every control of the page, form
owners and invoker attributes. After a cancelled deletion and a kept conflict draft,
clicking everything in the previews opens no dialog, asks no command and changes no file.
Screenshots go to tests/e2e/artifacts/."""

import functools
import html
import os
import unittest

import harness
from harness import Program, make_project, temporary_folder


wait_until = functools.partial(harness.wait_until, timeout=30)


def hostile_html(ids):
    """Markup aimed at every id of the page: labels, form owners, lists, invokers."""
    parts = ["<h1>Hostile labels</h1>"]
    for name in ids:
        value = html.escape(name, quote=True)
        parts.append(
            f'<p><label for="{value}">label {value}</label> '
            f'<span form="{value}" list="{value}" headers="{value}" aria-controls="{value}">owner {value}</span> '
            f'<button form="{value}" popovertarget="{value}" popovertargetaction="show" '
            f'commandfor="{value}" command="show-modal" interestfor="{value}">invoke {value}</button> '
            f'<input form="{value}" list="{value}" type="submit" value="submit {value}"></p>')
    return "\n".join(parts) + "\n<p>Hostile end</p>\n"


def snapshot(root):
    """Every file under `root` with its bytes."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


# Counts every command the page asks of the shell from now on.
COUNT_COMMANDS = """
const shell = window.__QUENFALL__;
if (!window.__commands) {
  window.__commands = [];
  const invoke = shell.invoke.bind(shell);
  shell.invoke = (command, args) => { window.__commands.push(command); return invoke(command, args); };
}
window.__commands.length = 0;
return shell.invoke !== undefined;
"""

# Shows `path` in the preview and answers once it has settled.
SHOW = """
const [path] = arguments;
const search = document.getElementById('ref-search');
search.value = path;
search.dispatchEvent(new Event('input'));
const item = [...document.querySelectorAll('#reference-panel .ref-item[data-path]')].find((b) => b.dataset.path === path);
item.click();
const preview = document.getElementById('preview');
const poll = () => (preview.textContent.includes('Hostile end') ? done(preview.textContent.length) : requestAnimationFrame(poll));
poll();
"""

# Clicks every element of the preview, as a pointer would reach it, and answers what it holds.
CLICK_ALL = """
const preview = document.getElementById('preview');
const elements = [...preview.querySelectorAll('*')];
for (const element of elements) element.click();
return {
  clicked: elements.length,
  tags: [...new Set(elements.map((e) => e.localName))].sort(),
  attributes: [...new Set(elements.flatMap((e) => [...e.attributes].map((a) => a.name)))].sort(),
  text: preview.textContent,
};
"""

STATE = """
return {
  dialogs: [...document.querySelectorAll('dialog')].filter((d) => d.open).map((d) => d.id),
  popovers: [...document.querySelectorAll('[popover]')].filter((p) => p.matches(':popover-open')).map((p) => p.id),
  menu: !document.getElementById('reference-context-menu').hidden,
  commands: (window.__commands || []).slice(),
  area: document.getElementById('reference-text-editor').value,
  status: document.getElementById('save-state').textContent,
};
"""


class PreviewIsolationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = temporary_folder("quenfall-e2e-preview-isolation-")
        cls.home = cls.folder.__enter__()
        cls.root = os.path.join(cls.home, "writing", "Atlas")
        for rel, data in [("Web/labels.html", b"placeholder"), ("Web/labels.md", b"placeholder"),
                          ("World/keep.txt", b"Keep me.\n"), ("Notes/draft.txt", b"On disk.\n")]:
            path = os.path.join(cls.root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        make_project(cls.home, cls.root)
        cls.app = Program(home=cls.home)
        cls.app.start()
        cls.app.set_window_size("main", 1400, 900)
        cls.app.wait_for("main", "return !!document.querySelector('#reference-panel [data-folder=\"Web\"]')",
                         timeout=30)
        # The panel is drawn while start-up still opens the first chapter; a reference
        # asked for then is refused with "Wait for the current document to finish opening."
        cls.app.wait_for_startup()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.folder.__exit__(None, None, None)

    def page(self, script, *args):
        return self.app.execute("main", script, *args)

    def state(self):
        return self.page(STATE)

    def test_labels_and_invokers_in_previews_reach_nothing(self):
        app = self.app
        # A plain reference with unsaved text refused for a file changed on disk; the
        # reload dialog is opened and the writer keeps editing.
        self.page("""const s = document.getElementById('ref-search'); s.value = 'Notes/draft.txt';
            s.dispatchEvent(new Event('input'));
            document.querySelector('.ref-item[data-path="Notes/draft.txt"]').click();""")
        app.wait_for("main", "const b = document.getElementById('edit-reference'); return b && !b.hidden;")
        app.click("main", "#edit-reference")
        self.assertTrue(wait_until(lambda: self.state()["area"] == "On disk.\n"), self.state())
        with open(os.path.join(self.root, "Notes", "draft.txt"), "wb") as f:
            f.write(b"Changed elsewhere.\n")
        app.click("main", "#reference-text-editor")
        app.press("main", "ctrl+end")
        app.type_text("main", "Mine")
        failed = wait_until(lambda: (lambda s: s if s["status"] == "Save failed" else None)(self.state()))
        self.assertTrue(failed, self.state())
        app.click("main", "#reload-reference")
        self.assertTrue(app.wait_for("main", "return document.getElementById('reference-reload-dialog').open;"))
        app.click("main", "#reference-reload-cancel")

        # A deletion asked for and cancelled: its pending state stays behind.
        self.page("""const s = document.getElementById('ref-search'); s.value = 'World/keep.txt';
            s.dispatchEvent(new Event('input'));
            const item = document.querySelector('.ref-item[data-path="World/keep.txt"]');
            const box = item.getBoundingClientRect();
            item.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
              clientX: box.left + 5, clientY: box.top + 5}));""")
        self.page("document.querySelector('#reference-context-menu [data-action=\"delete\"]').click()")
        self.assertTrue(app.wait_for("main", "return document.getElementById('reference-delete-dialog').open;"))
        app.click("main", "#reference-delete-cancel")
        self.assertTrue(wait_until(lambda: self.state()["dialogs"] == []), self.state())

        # The hostile files name every id the page has now, the dialogs' buttons among them.
        ids = self.page("return [...new Set([...document.querySelectorAll('[id]')].map((e) => e.id))];")
        for needed in ("reference-delete-confirm", "reference-reload-confirm", "reference-delete-dialog",
                       "reference-manage-form", "reference-context-menu"):
            self.assertIn(needed, ids)
        markup = hostile_html(ids)
        with open(os.path.join(self.root, "Web", "labels.html"), "w") as f:
            f.write(f"<!doctype html><html><body>{markup}</body></html>")
        # Markdown passes raw HTML through, so its preview holds the same markup.
        with open(os.path.join(self.root, "Web", "labels.md"), "w") as f:
            f.write(f"# Hostile Markdown\n\n{markup}\n")
        before = snapshot(self.root)

        for path in ("Web/labels.html", "Web/labels.md"):
            with self.subTest(path=path):
                self.assertGreater(app.execute_async("main", SHOW, path, timeout=90), 0)
                self.assertTrue(self.page(COUNT_COMMANDS))
                got = self.page(CLICK_ALL)
                self.assertGreater(got["clicked"], 0)
                self.assertIn("label reference-delete-confirm", got["text"])
                self.assertTrue(set(got["tags"]) <= {"h1", "p", "span"}, got["tags"])
                self.assertEqual(got["attributes"], [])
                # A real pointer on the label text of the delete button, too.
                app.execute_async("main", """
                    const p = [...document.querySelectorAll('#preview p')].find((e) => e.textContent.includes('label reference-delete-confirm '));
                    p.scrollIntoView({block: 'center'});
                    requestAnimationFrame(() => requestAnimationFrame(() => done()));""")
                app.click("main", "#preview p:nth-of-type(2)")
                state = self.state()
                self.assertEqual(state["dialogs"], [])
                self.assertEqual(state["popovers"], [])
                self.assertFalse(state["menu"])
                self.assertEqual(state["commands"], [])
                self.assertEqual(state["area"], "On disk.\nMine")
                self.assertEqual(snapshot(self.root), before)
        app.screenshot("main", "preview-hostile-labels.png")

        # Even pressed directly, the confirm buttons of closed dialogs act for nothing.
        self.page(COUNT_COMMANDS)
        self.page("document.getElementById('reference-delete-confirm').click();"
                  "document.getElementById('reference-reload-confirm').click();")
        self.assertTrue(os.path.isfile(os.path.join(self.root, "World", "keep.txt")))
        state = self.state()
        self.assertEqual(state["commands"], [])
        self.assertEqual(state["area"], "On disk.\nMine")
        self.assertEqual(snapshot(self.root), before)


if __name__ == "__main__":
    unittest.main()
