"""The workspace's projects in the real program: the welcome card's "Create project"
and "Open project" through the real GTK folder dialogs, the first chapter of an
empty project, and the chapter list in manuscript order."""

import json
import os
import time
import unittest

from harness import Program, chapter_record, make_project, plain_text, temporary_folder
from test_projects import answer_folder_dialog


def wait_for_welcome(app):
    """Waits until the welcome card shows and the workspace has started: a project asked
    for before then is refused by design. Answers the card's title."""
    app.wait_for_startup()
    return app.wait_for("main", """
        const card = document.getElementById('project-welcome');
        return card && !card.hidden && document.getElementById('workspace').hidden
          ? document.getElementById('welcome-title').textContent : null;
    """, timeout=20)


class WelcomeCard(unittest.TestCase):
    def test_create_project_gives_a_first_chapter_saved_at_once(self):
        with temporary_folder("quenfall-e2e-welcome-") as home:
            parent = os.path.join(home, "writing")
            os.makedirs(parent)
            root = os.path.join(parent, "Salt Roads")
            with Program(home=home) as app:
                self.assertEqual(wait_for_welcome(app), "Welcome to Quenfall")
                app.click("main", "#welcome-create")
                self.assertTrue(app.execute("main",
                                            "return document.getElementById('create-project-dialog').open"))
                app.click("main", "#project-name")
                app.type_text("main", "  Salt Roads ")
                app.click("main", "#create-project-submit")
                answer_folder_dialog("Choose where to create your writing project", parent)
                app.wait_for_chapter("Chapter 1")
                self.assertEqual(app.text("main", "#project-label"), "Salt Roads")
                self.assertFalse(app.execute("main",
                                             "return document.getElementById('create-project-dialog').open"))
                listed = app.chapter_list()
                self.assertEqual([(c["number"], c["title"], c["selected"]) for c in listed],
                                 [("01", "Chapter 1", True)])
                # Saved at once: the file is there before anything was typed.
                story = os.listdir(os.path.join(root, "Story"))
                self.assertEqual(story, [listed[0]["id"] + ".rtf"])
                overview = app.invoke("main", "project_overview")["ok"]
                self.assertEqual([c["title"] for c in overview["chapters"]], ["Chapter 1"])
                self.assertEqual(app.save_state(), "Saved")
                app.screenshot("main", "workspace-created-project")
            with open(os.path.join(home, "data", "local.marbelune.editor", "project.json")) as f:
                self.assertEqual(json.load(f), root)

    def test_open_project_lists_three_chapters_in_manuscript_order(self):
        with temporary_folder("quenfall-e2e-welcome-") as home, \
                temporary_folder("quenfall-e2e-other-") as elsewhere:
            root = os.path.join(elsewhere, "Three Tides")
            chapters = [chapter_record(t, [f"The text of {t}."])
                        for t in ("Prologue", "The Harbour", "Chapter 3: Storm")]
            # Made with another data folder, so that the program starts on its welcome.
            make_project(os.path.join(elsewhere, "maker"), root, chapters)
            with Program(home=home) as app:
                wait_for_welcome(app)
                app.click("main", "#welcome-open")
                answer_folder_dialog("Choose a folder", root)
                app.wait_for_chapter("Prologue")
                listed = app.chapter_list()
                self.assertEqual([(c["number"], c["title"], c["id"]) for c in listed],
                                 [("01", "Prologue", chapters[0]["id"]),
                                  ("02", "The Harbour", chapters[1]["id"]),
                                  ("03", "Chapter 3: Storm", chapters[2]["id"])])
                self.assertEqual([c["selected"] for c in listed], [True, False, False])
                self.assertEqual(app.editor_text(), "The text of Prologue.")
                # A click on the third entry shows it.
                app.click("main", f'.chapter-item[data-id="{chapters[2]["id"]}"]')
                app.wait_for_chapter("Chapter 3: Storm")
                self.assertEqual(app.editor_text(), "The text of Chapter 3: Storm.")
                self.assertEqual([c["selected"] for c in app.chapter_list()],
                                 [False, False, True])
                app.screenshot("main", "workspace-three-chapters")


class EmptyStory(unittest.TestCase):
    def test_an_empty_story_gets_chapter_1_saved_at_once_and_numbered_01(self):
        with temporary_folder("quenfall-e2e-empty-") as home:
            root = os.path.join(home, "Empty")
            make_project(home, root)
            self.assertEqual(os.listdir(os.path.join(root, "Story")), [])
            with Program(home=home) as app:
                app.wait_for_chapter("Chapter 1")
                listed = app.chapter_list()
                self.assertEqual([(c["number"], c["title"]) for c in listed], [("01", "Chapter 1")])
                loaded = app.invoke("main", "load_chapter", {"id": listed[0]["id"]})["ok"]
                self.assertEqual(loaded["data"]["title"], "Chapter 1")
                self.assertEqual(plain_text(loaded["data"]["content"]), "")
            # Started again, the program shows that chapter and makes no second one.
            with Program(home=home) as app:
                app.wait_for_chapter("Chapter 1")
                self.assertEqual([c["id"] for c in app.chapter_list()], [listed[0]["id"]])
                time.sleep(0.5)
                self.assertEqual(len(os.listdir(os.path.join(root, "Story"))), 1)


if __name__ == "__main__":
    unittest.main()
