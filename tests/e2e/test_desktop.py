"""The program on the Linux desktop: it follows the desktop's light or dark
preference (the settings portal, else GTK's settings), checks spelling in the
locale's languages, and draws the interface's symbols and the documents' font
names with the fonts installed here."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Program, SharedProgram, chapter_record, make_project
from png import decode_png
from test_pages import wait_for_page

HERE = os.path.dirname(os.path.abspath(__file__))
DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"
# Portal values of org.freedesktop.appearance color-scheme.
NO_PREFERENCE, PREFER_DARK, PREFER_LIGHT = 0, 1, 2

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def no_session_bus(home):
    """Environment that gives the program a session bus address where nothing
    listens, so the desktop running the tests (if any) has no say."""
    return {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={os.path.join(home, 'no-bus')}"}


def gtk_settings_home(prefer_dark):
    """A HOME whose GTK settings.ini (under the XDG_CONFIG_HOME the harness sets)
    asks for the dark variant or not."""
    home = tempfile.mkdtemp(prefix="quenfall-e2e-")
    folder = os.path.join(home, "config", "gtk-3.0")
    os.makedirs(folder)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write(f"[Settings]\ngtk-application-prefer-dark-theme={int(prefer_dark)}\n")
    return home


@contextlib.contextmanager
def fake_portal(value, read_only=False):
    """A private session bus (no service activation) with the fake settings portal
    on it answering `value`; yields (environment, change) where change(n) makes
    the portal signal a new value."""
    folder = tempfile.mkdtemp(prefix="quenfall-bus-")
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(folder))
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                            "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    portal = None
    try:
        address = bus.stdout.readline().strip()
        env = {"DBUS_SESSION_BUS_ADDRESS": address}
        args = ["/usr/bin/python3", os.path.join(HERE, "fake_portal.py"), str(value)]
        portal = subprocess.Popen(args + (["--read-only"] if read_only else []),
                                  env=dict(os.environ, **env), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        if portal.stdout.readline().strip() != "ready":
            raise RuntimeError("the fake portal did not start")

        def change(new_value):
            portal.stdin.write(f"{new_value}\n")
            portal.stdin.flush()
            assert portal.stdout.readline().strip() == "changed"

        yield env, change
    finally:
        for process in (portal, bus):
            if process:
                process.terminate()
                process.communicate(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


def wait_for(app, script, expected, timeout=30, label="main"):
    """Runs `script` in the window `label` until it answers `expected`; the last answer."""
    deadline = time.monotonic() + timeout
    while True:
        got = app.execute(label, script)
        if got == expected or time.monotonic() > deadline:
            return got
        time.sleep(0.1)


class ColorScheme(unittest.TestCase):
    def test_gtk_settings_decide_without_a_portal(self):
        for prefer_dark in (False, True):
            with self.subTest(prefer_dark=prefer_dark):
                home = gtk_settings_home(prefer_dark)
                with Program(home=home, env=no_session_bus(home)) as app:
                    wait_for_page(app)
                    self.assertIs(app.execute("main", DARK), prefer_dark)
                shutil.rmtree(app.home, ignore_errors=True)

    def test_the_portal_decides_and_its_changes_reach_the_page(self):
        # GTK's own settings prefer dark; the portal overrides them until it has
        # no preference.
        home = gtk_settings_home(True)
        try:
            with fake_portal(PREFER_LIGHT) as (env, change), Program(home=home, env=env) as app:
                wait_for_page(app)
                self.assertIs(wait_for(app, DARK, False), False)
                # "Follow system" resolves to the dark or the light palette.
                app.seed_local_storage({"marbe-lune-theme": "system"}, reload=True)
                self.assertEqual(wait_for_page(app)["theme"], "sage")
                steps = [(PREFER_DARK, True, "midnight"), (PREFER_LIGHT, False, "sage"),
                         (NO_PREFERENCE, True, "midnight")]
                for value, dark, palette in steps:
                    with self.subTest(value=value):
                        change(value)
                        self.assertIs(wait_for(app, DARK, dark), dark)
                        theme = "return document.documentElement.dataset.theme"
                        self.assertEqual(wait_for(app, theme, palette), palette)
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_an_older_portal_is_read_through_read(self):
        with fake_portal(PREFER_DARK, read_only=True) as (env, _), Program(env=env) as app:
            wait_for_page(app)
            self.assertIs(wait_for(app, DARK, True), True)


    def test_a_dark_gtk_theme_turns_every_window_dark_under_follow_system_only(self):
        # The palette and colour scheme each window draws with.
        palette = ("return [document.documentElement.dataset.theme,"
                   " getComputedStyle(document.documentElement).colorScheme]")
        home = tempfile.mkdtemp(prefix="quenfall-e2e-")
        make_project(home, chapters=[chapter_record("Dusk", ["Night falls."])])
        env = dict(no_session_bus(home), GTK_THEME="Adwaita:dark")
        try:
            with Program(home=home, env=env) as app:
                app.wait_for_chapter("Dusk")
                self.assertIs(app.execute("main", DARK), True)
                # Nothing chosen is the light default, whatever the desktop prefers.
                self.assertEqual(app.execute("main", palette), ["sage", "light"])
                app.seed_local_storage({"marbe-lune-theme": "system"}, reload=True)
                app.wait_for_chapter("Dusk")
                app.click("main", "#reference-popout")
                app.click("main", "#chat-popout")
                windows = ["main", app.wait_for_label("references"), app.wait_for_label("chat"),
                           app.open_editor_window()]
                for label in windows:
                    with self.subTest(window=label):
                        self.assertEqual(wait_for(app, palette, ["midnight", "dark"], label=label),
                                         ["midnight", "dark"])
        finally:
            shutil.rmtree(home, ignore_errors=True)


# A white box to type into, above everything else on the page.
SPELLING_BOX = """
const box = document.createElement('div');
box.id = 'spelling-box';
box.contentEditable = 'true';
box.spellcheck = true;
box.style.cssText = 'position:fixed;left:20px;top:20px;width:900px;height:80px;' +
  'z-index:2147483647;background:#fff;color:#000;font:28px "DejaVu Sans";padding:8px;' +
  'outline:none;border:0';
document.body.append(box);
box.focus();
"""

# The rectangle of each word typed into the box, in window pixels.
WORD_BOXES = """
const text = document.getElementById('spelling-box').firstChild;
const found = [];
for (const match of text.data.matchAll(/\\S+/g)) {
  const range = document.createRange();
  range.setStart(text, match.index);
  range.setEnd(text, match.index + match[0].length);
  const r = range.getBoundingClientRect();
  found.push([match[0], r.left, r.top, r.right, r.bottom]);
}
return [found, window.devicePixelRatio];
"""


def is_marker_red(pixel):
    r, g, b = pixel
    return r > 150 and g < 100 and b < 100


class SpellChecking(unittest.TestCase):
    """Spelling mistakes are underlined in red by WebKit; the words underlined
    show which dictionaries are in use."""

    def marked_words(self, app, text, expected, timeout=30):
        """Types `text` into a fresh box; the words underlined once they equal
        `expected` or the time runs out."""
        app.execute("main", SPELLING_BOX)
        app.type_into("main", "#spelling-box", text)
        deadline = time.monotonic() + timeout
        while True:
            words, scale = app.execute("main", WORD_BOXES)
            lowest = max(bottom for *_, bottom in words) + 8
            _, _, rows = decode_png(app.screenshot_png("main"),
                                    max_rows=int(lowest * scale))
            marked = set()
            for word, left, top, right, bottom in words:
                # The underline sits at the bottom of the word's box.
                band = range(int((bottom - 8) * scale), int((bottom + 4) * scale))
                columns = range(int(left * scale), int(right * scale))
                if any(is_marker_red(rows[y][x]) for y in band for x in columns):
                    marked.add(word)
            if marked == expected or time.monotonic() > deadline:
                return marked
            time.sleep(0.2)

    def test_the_locales_dictionary_is_used_when_there_is_one(self):
        home = tempfile.mkdtemp(prefix="quenfall-e2e-")
        try:
            # A tiny French dictionary where Enchant looks for the user's own.
            folder = os.path.join(home, "config", "enchant", "hunspell")
            os.makedirs(folder)
            with open(os.path.join(folder, "fr_FR.aff"), "w") as f:
                f.write("SET UTF-8\n")
            with open(os.path.join(folder, "fr_FR.dic"), "w") as f:
                f.write("3\nbonjour\nmonde\nlivre\n")
            env = {"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": "fr_FR.UTF-8"}
            with Program(home=home, env=env) as app:
                wait_for_page(app)
                self.assertEqual(self.marked_words(app, "bonjour hello monde world ",
                                                   {"hello", "world"}), {"hello", "world"})
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_american_english_serves_a_locale_without_a_dictionary(self):
        env = {"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": "pt_BR.UTF-8"}
        with Program(env=env) as app:
            wait_for_page(app)
            self.assertEqual(self.marked_words(app, "Helo world wrold bonjour ",
                                               {"Helo", "wrold", "bonjour"}),
                             {"Helo", "wrold", "bonjour"})


# Draws each text with the page's interface font and says how many pixels got ink
# and whether the drawing differs from that of a character no font has (U+0378,
# drawn as the missing-glyph box or not at all).
GLYPHS = """
const family = getComputedStyle(document.body).fontFamily;
function draw(text) {
  const canvas = document.createElement('canvas');
  canvas.width = 96;
  canvas.height = 96;
  const g = canvas.getContext('2d');
  g.font = `64px ${family}`;
  g.textBaseline = 'top';
  g.fillText(text, 8, 8);
  const alpha = g.getImageData(0, 0, 96, 96).data.filter((_, i) => i % 4 === 3);
  return {alpha, width: g.measureText(text).width};
}
const missing = draw('\\u0378');
return arguments[0].map((text) => {
  const drawn = draw(text);
  return {
    text,
    ink: drawn.alpha.filter((a) => a > 0).length,
    differsFromMissing: drawn.alpha.some((a, i) => a !== missing.alpha[i]),
    width: drawn.width,
  };
});
"""

# The width of one line in each font, and in a font that does not exist.
WIDTHS = """
const g = document.createElement('canvas').getContext('2d');
return arguments[0].map((family) => {
  g.font = `24px "${family}"`;
  return g.measureText('The quick brown fox jumps over the lazy dog 0123456789').width;
});
"""


class Fonts(SharedProgram):
    def test_the_interface_symbols_are_drawn_by_a_font_that_has_them(self):
        app = self.app
        wait_for_page(app)
        self.assertTrue(app.execute("main", "return getComputedStyle(document.body)"
                                            ".fontFamily").endswith('"DejaVu Sans"'))
        for glyph in app.execute("main", GLYPHS, ["＋", "🔍", "⚑"]):
            with self.subTest(text=glyph["text"]):
                self.assertGreater(glyph["ink"], 50, glyph)
                self.assertGreater(glyph["width"], 0, glyph)
                self.assertTrue(glyph["differsFromMissing"], glyph)

    def test_the_documents_font_names_draw_with_metric_compatible_stand_ins(self):
        pairs = [("Times New Roman", "Liberation Serif"), ("Arial", "Liberation Sans"),
                 ("Courier New", "Liberation Mono"), ("Cambria", "Caladea")]
        app = self.app
        wait_for_page(app)
        names = [name for pair in pairs for name in pair] + ["No Such Font At All"]
        widths = dict(zip(names, app.execute("main", WIDTHS, names)))
        for name, stand_in in pairs:
            with self.subTest(font=name):
                self.assertEqual(widths[name], widths[stand_in])
                # The stand-in is installed: it is not the default font.
                self.assertNotEqual(widths[stand_in], widths["No Such Font At All"])


if __name__ == "__main__":
    unittest.main()
