"""Screen positions for dragging tabs between windows, under X11: the pointer as
`document_cursor_position` reports it, each window's inner position and scale factor, and
the page pixels between them, with and without GDK scaling."""

import functools
import subprocess
import time
import unittest

import harness
from harness import Program, find_windows, window_box


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True,
                          text=True).stdout


def move_window(title, x, y):
    """Moves the X window titled exactly `title` so its top-left corner is at (x, y)."""
    [window] = find_windows(title)
    xdotool("windowmove", "--sync", window, x, y)


wait_until = functools.partial(harness.wait_until, timeout=30)


def window_geometry(title):
    """The X window's top-left corner and size on the screen, in physical pixels."""
    [window] = find_windows(title)
    return window_box(window)


def pointer_location():
    values = dict(part.split(":", 1) for part in xdotool("getmouselocation").split())
    return {"x": int(values["x"]), "y": int(values["y"])}


class Positions:
    """The checks, for a program started with the environment `env` at the GDK scale
    `scale`. With no window manager the X window of a page is its client area."""

    env = {}
    scale = 1

    def window_origin(self, app, label):
        return app.execute_async(label, """
            const own = window.__QUENFALL__.currentWindow;
            Promise.all([own.innerPosition(), own.scaleFactor()]).then(
              ([origin, scale]) => done({origin, scale}), (error) => done({error: String(error)}));
        """)

    def test_the_pointer_and_each_window_origin_are_in_screen_pixels(self):
        with Program(env=self.env) as app:
            editor = app.open_editor_window()
            wait_until(lambda: find_windows("Quenfall — Editor"))
            windows = (("main", "Quenfall", (100, 60)), (editor, "Quenfall — Editor", (700, 300)))
            for label, title, (x, y) in windows:
                move_window(title, x, y)
            for label, title, (x, y) in windows:
                left, top, width, height = window_geometry(title)
                self.assertEqual((left, top), (x, y))
                self.assertEqual(self.window_origin(app, label),
                                 {"origin": {"x": x, "y": y}, "scale": self.scale})
                # Page pixels times the scale cover the window's screen pixels exactly, so
                # origin + page position x scale is a point on the screen.
                ratio, inner_width, inner_height = app.execute(
                    label, "return [devicePixelRatio, innerWidth, innerHeight]")
                self.assertEqual(ratio, self.scale)
                self.assertEqual((inner_width * self.scale, inner_height * self.scale),
                                 (width, height))

            # The pointer as the X server has it, asked from either window, wherever it is:
            # a drop hit-tests every window with one point.
            for point in ((700 + 321, 300 + 147), (130, 75), (1900, 1190)):
                xdotool("mousemove", "--sync", *point)
                self.assertEqual(pointer_location(), {"x": point[0], "y": point[1]})
                for label in ("main", editor):
                    self.assertEqual(app.invoke(label, "document_cursor_position"),
                                     {"ok": {"x": point[0], "y": point[1]}})


class UnscaledPositions(Positions, unittest.TestCase):
    pass


class ScaledPositions(Positions, unittest.TestCase):
    env = {"GDK_SCALE": "2"}
    scale = 2


if __name__ == "__main__":
    unittest.main()
