"""The history dialog in the real program: a named checkpoint, the list of versions, a
read-only preview, and a restore that keeps the text it replaces as "Before restore"."""

import os
import unittest

from harness import (Program, chapter_record, load_chapter_file, make_project, plain_text,
                     temporary_folder)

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
                app.type_text("main", "Before the storm\n")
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


if __name__ == "__main__":
    unittest.main()
