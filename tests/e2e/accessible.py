"""Reading and pressing what a window shows through the desktop's accessibility bus, for
tests that run the program without WebDriver (which ends the program when a page it
drives crashes). A private session bus carries it; the system's AT-SPI bindings, which
the test runner's Python may lack, do the reading in the system's Python.

Use: `with AccessBus() as bus:` then `launch(home, bus.env)`; `bus.texts(title)` answers
every name and text in the window titled `title`, `bus.press(title, name)` presses its
button (or other actionable element) of that accessible name."""

import json
import os
import subprocess
import sys

SYSTEM_PYTHON = "/usr/bin/python3"


class AccessBus:
    def __enter__(self):
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = self.daemon.stdout.readline().strip()
        if not address:
            self.daemon.kill()
            raise RuntimeError("the session bus did not start")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": address}
        return self

    def __exit__(self, *exc):
        # The accessibility bus the session bus started ends with it.
        self.daemon.kill()
        self.daemon.wait()
        self.daemon.stdout.close()

    def _ask(self, *args, timeout=60):
        done = subprocess.run([SYSTEM_PYTHON, __file__, *args], env=dict(os.environ, **self.env),
                              capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"accessibility {args[0]} failed: {done.stderr[-2000:]}")
        return json.loads(done.stdout)

    def texts(self, title):
        """Every accessible name and text in the window `title`, in tree order ([] while
        it is not there)."""
        return self._ask("texts", title)

    def press(self, title, name):
        """Does the first action of the first element whose accessible name holds `name`
        in the window `title`; answers whether there was one."""
        return self._ask("press", title, name)


# ---- run in the system's Python ----

def _frames(Atspi, title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            frame = app.get_child_at_index(j)
            if frame is not None and frame.get_name() == title:
                yield frame


def _walk(node, depth=0):
    if node is None or depth > 80:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from _walk(child, depth + 1)


def _texts(Atspi, title):
    found = []
    for frame in _frames(Atspi, title):
        for node in _walk(frame):
            try:
                name = node.get_name()
                if name:
                    found.append(name)
                text = Atspi.Accessible.get_text_iface(node)
                if text is not None:
                    value = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
                    if value and value.strip("\ufffc \n"):
                        found.append(value)
            except Exception:
                continue
    return found


def _press(Atspi, title, name):
    for frame in _frames(Atspi, title):
        for node in _walk(frame):
            try:
                if name not in (node.get_name() or ""):
                    continue
                action = Atspi.Accessible.get_action_iface(node)
                if action is not None and Atspi.Action.get_n_actions(action) > 0:
                    return bool(Atspi.Action.do_action(action, 0))
            except Exception:
                continue
    return False


def _main(args):
    import warnings
    warnings.simplefilter("ignore")
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    if args[0] == "texts":
        answer = _texts(Atspi, args[1])
    else:
        answer = _press(Atspi, args[1], args[2])
    print(json.dumps(answer))


if __name__ == "__main__":
    _main(sys.argv[1:])
