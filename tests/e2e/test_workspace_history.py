"""The history dialog in the real program: a named checkpoint, the list of versions, a
read-only preview, and a restore that keeps the text it replaces as "Before restore",
waits for a save in flight without a save after it, and keeps that snapshot when the
core refuses the restored version, after which the autosave saves the edits."""

import json
import os
import subprocess
import time
import unittest

from harness import (COMMAND_DRIVER, Program, chapter_record, load_chapter_file, make_project,
                     plain_text, run_commands, temporary_folder, wait_until)

LIST = """
return [...document.querySelectorAll('#history-list .history-item')].map((b) => ({
  key: b.dataset.key, label: (b.querySelector('strong, b') || b).textContent,
  text: b.textContent}));
"""


class HistoryDialog(unittest.TestCase):
    def test_lists_previews_and_restores_a_version_and_keeps_the_replaced_text(self):
        with temporary_folder("quenfall-e2e-history-") as home:
            chapter = chapter_record("Tides", ["First version."])
            make_project(home, os.path.join(home, "Novel"), [chapter])
            with Program(home=home) as app:
                app.wait_for_chapter("Tides")
                app.focus_editor_end()
                app.type_text("main", " Second.")
                app.wait_for_text("main", "#save-state", "Saved")

                app.click("main", "#history")
                app.wait_for("main", "return document.getElementById('history-dialog').open")
                app.click("main", "#checkpoint-name")
                app.type_text("main", "Before the storm")
                app.press_enter("main")
                app.wait_for("main", LIST.replace("return ", "const l = ", 1) +
                             "; return l.some((e) => e.label === 'Before the storm');")
                listed = app.execute("main", LIST)
                self.assertEqual(listed[0]["label"], "Before the storm")
                self.assertIn("named", listed[0]["text"])
                app.click("main", "#history-close")

                app.focus_editor_end()
                app.type_text("main", " Third.")
                app.wait_for_text("main", "#save-state", "Saved")
                app.click("main", "#history")
                app.wait_for("main", "return document.getElementById('history-dialog').open")
                key = next(e["key"] for e in app.execute("main", LIST)
                           if e["label"] == "Before the storm")
                self.assertTrue(app.execute("main",
                                            "return document.getElementById('restore-version').disabled"))
                app.click("main", f'#history-list .history-item[data-key="{key}"]')
                app.wait_for_text("main", "#history-selection", "Tides")
                preview = app.execute("main", """
                    const p = document.getElementById('history-preview');
                    const editable = p.querySelector('[contenteditable]');
                    return {text: p.textContent,
                            editable: editable ? editable.getAttribute('contenteditable') : null,
                            active: document.querySelector('.history-item.active').dataset.key,
                            restore: !document.getElementById('restore-version').disabled};
                """)
                self.assertEqual(preview, {"text": "First version. Second.", "editable": "false",
                                           "active": key, "restore": True})
                app.screenshot("main", "workspace-history-dialog")
                app.click("main", "#restore-version")
                app.wait_for("main", "return !document.getElementById('history-dialog').open")
                self.assertEqual(app.editor_text(), "First version. Second.")
                self.assertEqual(app.save_state(), "Saved")
                self.assertEqual(app.text("main", "#notice .notice-message"),
                                 "Version restored. Your previous draft is preserved in History.")

                app.click("main", "#history")
                app.wait_for("main", "return document.getElementById('history-dialog').open")
                labels = [e["label"] for e in app.execute("main", LIST)]
                self.assertIn("Before restore", labels)
                versions = app.invoke("main", "list_history", {"id": chapter["id"]})["ok"]
                before = [plain_text(v["data"]["content"]) for v in versions
                          if v["label"] == "Before restore"]
                self.assertEqual(before, ["First version. Second. Third."])
                app.click("main", "#history-close")
            on_disk = load_chapter_file(home, chapter["id"])["ok"]["data"]
            self.assertEqual(plain_text(on_disk["content"]), "First version. Second.")

    def test_a_restore_that_brings_back_another_title_says_so(self):
        with temporary_folder("quenfall-e2e-history-") as home:
            chapter = chapter_record("Tides", ["First version."])
            make_project(home, os.path.join(home, "Novel"), [chapter])
            with Program(home=home) as app:
                app.wait_for_chapter("Tides")
                app.click("main", "#history")
                app.wait_for("main", "return document.getElementById('history-dialog').open")
                app.click("main", "#checkpoint-name")
                app.type_text("main", "Named Tides")
                app.press_enter("main")
                app.wait_for("main", LIST.replace("return ", "const l = ", 1) +
                             "; return l.some((e) => e.label === 'Named Tides');")
                app.click("main", "#history-close")
                # The title is changed and not yet saved when the restore is asked for.
                app.click("main", "#chapter-title")
                app.press("main", "ctrl+a")
                app.type_text("main", "The storm")
                app.wait_for("main", "return document.getElementById('chapter-title').value === 'The storm'")
                app.click("main", "#history")
                app.wait_for("main", "return document.getElementById('history-dialog').open")
                key = next(e["key"] for e in app.execute("main", LIST) if e["label"] == "Named Tides")
                app.click("main", f'#history-list .history-item[data-key="{key}"]')
                app.wait_for_text("main", "#history-selection", "Tides")
                app.click("main", "#restore-version")
                app.wait_for("main", "return !document.getElementById('history-dialog').open")
                self.assertEqual(app.text("main", "#notice .notice-message"),
                                 "Version restored. Your previous draft is preserved in History. "
                                 "The title changed from \u201cThe storm\u201d to \u201cTides\u201d.")
                self.assertEqual(app.execute("main", "return document.getElementById('chapter-title').value"),
                                 "Tides")
                self.assertEqual([c["title"] for c in app.chapter_list()], ["Tides"])
                app.screenshot("main", "workspace-history-restored-title")


# Logs the revision of every save and restore the page asks the core for, and holds the
# saves back until __e2eRelease(), so that a save is in flight for as long as the test needs.
DELAY_SAVES = """
    window.__e2eRequests = [];
    window.__e2eHeld = [];
    window.__e2eHolding = true;
    window.addEventListener('quenfall:request', (event) => {
      if (window.__e2ePassing) return;
      const at = event.detail.indexOf('\\n');
      const name = JSON.parse(event.detail.slice(0, at)).name;
      if (name !== 'save_chapter' && name !== 'restore_history') return;
      window.__e2eRequests.push([name, JSON.parse(event.detail.slice(at + 1)).revision]);
      if (name === 'save_chapter' && window.__e2eHolding) {
        event.stopImmediatePropagation();
        window.__e2eHeld.push(event.detail);
      }
    }, true);
    window.__e2eRelease = () => {
      window.__e2eHolding = false;
      window.__e2ePassing = true;
      try {
        for (const detail of window.__e2eHeld.splice(0)) {
          document.dispatchEvent(new CustomEvent('quenfall:request', {detail}));
        }
      } finally {
        window.__e2ePassing = false;
      }
    };
"""


class RestoreDuringSave(unittest.TestCase):
    def test_a_restore_waits_for_the_save_then_a_refusal_keeps_its_snapshot_and_the_autosave_runs(self):
        with temporary_folder("quenfall-e2e-restore-save-") as home:
            chapter = chapter_record("Tides", ["First version."])
            make_project(home, os.path.join(home, "Novel"), [chapter])
            with Program(home=home) as app:
                app.wait_for_chapter("Tides")
                r1 = app.invoke("main", "load_chapter", {"id": chapter["id"]})["ok"]["revision"]
                # A version whose title no chapter save accepts: restoring it is refused.
                long_title = dict(chapter, title="T" * 501)
                key = app.invoke("main", "create_checkpoint", {"data": long_title, "label": "Long"})["ok"]["key"]
                app.execute("main", DELAY_SAVES)
                app.focus_editor_end()
                app.type_text("main", " Saving.")
                app.wait_for_text("main", "#save-state", "Saving\u2026")
                # Typed while the save is in flight: a save would follow it at once.
                app.type_text("main", " Then more.")
                app.click("main", "#history")
                app.wait_for("main", "return document.getElementById('history-dialog').open")
                app.click("main", f'#history-list .history-item[data-key="{key}"]')
                app.wait_for("main", "return !document.getElementById('restore-version').disabled")
                app.click("main", "#restore-version")
                app.execute("main", "window.__e2eRelease();")
                app.wait_for_text("main", "#notice .notice-message", "Chapter title is too long")
                app.click("main", "#history-close")
                app.wait_for_text("main", "#save-state", "Saved", timeout=15)
                requests = app.execute("main", "return window.__e2eRequests;")
                self.assertEqual([name for name, _ in requests], ["save_chapter", "restore_history", "save_chapter"],
                                 requests)
                self.assertEqual(requests[0][1], r1)
                # The restore was sent against the revision the save answered, and the
                # autosave after the refusal against that same one.
                self.assertNotEqual(requests[1][1], r1)
                self.assertEqual(requests[2][1], requests[1][1])
                versions = app.invoke("main", "list_history", {"id": chapter["id"]})["ok"]
                before = [plain_text(v["data"]["content"]) for v in versions if v["label"] == "Before restore"]
                self.assertEqual(before, ["First version. Saving. Then more."])
            on_disk = load_chapter_file(home, chapter["id"])["ok"]["data"]
            self.assertEqual(plain_text(on_disk["content"]), "First version. Saving. Then more.")
            self.assertEqual(on_disk["title"], "Tides")


class SettingsSections(unittest.TestCase):
    def test_the_settings_dialog_shows_its_sections_in_order(self):
        with temporary_folder("quenfall-e2e-settings-") as home:
            make_project(home, os.path.join(home, "Novel"), [chapter_record("One", ["Text."])])
            with Program(home=home) as app:
                app.wait_for_chapter("One")
                app.click("main", "#settings")
                app.wait_for("main", "return document.getElementById('settings-dialog').open")
                headings = app.execute("main", """
                    return [...document.querySelectorAll('#settings-dialog h3')]
                      .filter((h) => !h.closest('[hidden]')).map((h) => h.textContent);
                """)
                self.assertEqual(headings, ["Appearance", "Manuscript autoformatting",
                                            "Writing history", "Updates"])


class ASaveThatGaveWay(unittest.TestCase):
    def test_the_start_says_once_which_chapter_gave_way_and_where_its_words_are(self):
        with temporary_folder() as home:
            beta = chapter_record("Beta", ["The first words."])
            root = make_project(home, chapters=[beta])
            revision = load_chapter_file(home, beta["id"])["ok"]["revision"]
            # Another program has the project open (a second copy with its own data).
            other_data = os.path.join(home, "other-data")
            os.makedirs(os.path.join(other_data, "local.marbelune.editor"))
            with open(os.path.join(other_data, "local.marbelune.editor", "project.json"), "w") as f:
                json.dump(root, f)
            other = subprocess.Popen([COMMAND_DRIVER], env=dict(os.environ, XDG_DATA_HOME=other_data),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
            self.addCleanup(lambda: (other.kill(), other.wait(), other.stdin.close(),
                                     other.stdout.close()))

            def ask(command, args):
                other.stdin.write(json.dumps({"command": command, "args": args}) + "\n")
                other.stdin.flush()
                return json.loads(other.stdout.readline())

            self.assertIn("ok", ask("list_history", {"id": beta["id"]}))
            # This program's save of "Beta revised" is cut off between its text and its
            # metadata, as a crash would cut it.
            revised = chapter_record("Beta revised", ["The words of the cut-off save."], beta["id"])
            subprocess.run([COMMAND_DRIVER], input=json.dumps(
                {"command": "save_chapter", "args": {"data": revised, "revision": revision}}) + "\n",
                env=dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"),
                         QUENFALL_CUT_CHANGE="3:2"), capture_output=True, text=True, timeout=60)
            # The other program then saves its own version over what it finds.
            loaded = ask("load_chapter", {"id": beta["id"]})
            saved = ask("save_chapter", {"data": chapter_record("Beta", ["The other words."], beta["id"]),
                                         "revision": loaded["ok"]["revision"]})
            self.assertIn("ok", saved)

            with Program(home) as app:
                app.wait_for_startup()
                told = wait_until(lambda: (app.notice() or {}).get("text", ""), timeout=20)
                self.assertRegex(
                    told, r'^The chapter "Beta revised" was changed elsewhere after a save of it '
                          r'was cut off, so that save\'s words are kept in its history as '
                          r'"Unfinished save" of \d{4}-\d\d-\d\d \d\d:\d\d\.$')
                self.assertFalse(app.notice()["error"])
                # It stays until the writer dismisses it, past the time a notice hides in.
                time.sleep(6)
                self.assertEqual((app.notice() or {}).get("text"), told)
                for theme in ("sage", "midnight"):
                    app.execute("main", "document.documentElement.dataset.theme = arguments[0]", theme)
                    app.screenshot("main", f"history-save-gave-way-{theme}")
            # The entry it names is in the chapter's history, with the cut-off save's words.
            [history] = run_commands(os.path.join(home, "data"),
                                     [{"command": "list_history", "args": {"id": beta["id"]}}])
            kept = [s for s in history["ok"] if s["label"] == "Unfinished save"]
            self.assertEqual(len(kept), 1)
            self.assertEqual(kept[0]["data"]["title"], "Beta revised")
            # Told once: the next start says nothing of it.
            with Program(home) as app:
                app.wait_for_startup()
                self.assertIsNone(app.notice())


if __name__ == "__main__":
    unittest.main()
