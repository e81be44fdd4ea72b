"""The tray icon on the two kinds of desktop: a classic tray, where the program's own
status icon docks and takes real pointer clicks, and a desktop whose panel runs a
status-notifier watcher, where the status-notifier library registers the icon."""

import os
import subprocess
import threading
import unittest

from harness import Korvo, wait_for
from korvo_probe import program

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")


class Helper:
    """A helper program that takes commands on its standard input and reports what it saw,
    one line each, on its standard output; the lines are kept in order."""

    def __init__(self, exe, env=None):
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=env or os.environ)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def seen(self):
        with self.lock:
            return list(self.lines)

    def count(self, line):
        return self.seen().count(line)

    def wait_line(self, line, count=1):
        wait_for(lambda: self.count(line) >= count, repr(line) + " from " + os.path.basename(self.proc.args[0]))

    def send(self, command):
        """Sends one command and waits until it has reached the X server."""
        done = self.count("done")
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self.wait_line("done", done + 1)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        self.proc.stdout.close()


class XServer:
    """An X server of the test's own. The tray selection, the pointer and the keyboard are
    shared by every client of a display: on the display of the other GUI tests their
    programs would dock in this tray, and these clicks and keys would reach their windows."""

    def __init__(self):
        ready, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        # Xvfb writes its display number once it takes connections.
        with os.fdopen(ready) as f:
            number = f.readline().strip()
        if not number:
            self.proc.wait(timeout=10)
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class ClassicTray(unittest.TestCase):
    """No status-notifier watcher on the bus: the icon docks in the classic tray."""

    def test_a_left_click_shows_the_window_and_a_right_click_opens_the_menu(self):
        x = XServer()
        self.addCleanup(x.close)
        tray = Helper(program("KORVO_TRAY_HOST"), env=dict(os.environ, DISPLAY=x.display))
        self.addCleanup(tray.close)
        tray.wait_line("ready")
        k = Korvo(EXE, env={"DISPLAY": x.display})
        self.addCleanup(k.close)
        k.wait_control()
        tray.wait_line("docked")
        state = lambda: k.op({"op": "state"})
        self.assertEqual(state()["tray"], "status-icon")

        # A right click opens the menu and leaves the window hidden; its first item,
        # chosen with the keyboard as a person may, shows the window.
        k.op({"op": "close"})
        self.assertFalse(state()["visible"])
        tray.send("click 3")
        tray.wait_line("menu shown")
        self.assertFalse(state()["visible"])
        tray.send("key Down")
        tray.send("key Return")
        wait_for(lambda: state()["visible"], "the window shown from the menu")
        tray.wait_line("menu hidden")

        # A left click shows the hidden window and gives it the keyboard, with no menu
        # in the way: the View menu's accelerator reaches it.
        k.op({"op": "close"})
        self.assertFalse(state()["visible"])
        tray.send("click 1")
        wait_for(lambda: state()["visible"], "the window shown by a left click")
        tray.proc.stdin.write("wait-focus\n")
        tray.proc.stdin.flush()
        tray.wait_line("focused")
        tray.send("key Control_L equal")
        wait_for(lambda: state()["zoom"] == 1.1, "a zoom step from the keyboard")
        self.assertEqual(state()["uri"], "shell://localhost/index.html")
        self.assertEqual(tray.count("menu shown"), 1)
        self.assertEqual(tray.count("docked"), 1)


class StatusNotifierDesktop(unittest.TestCase):
    """A watcher owns its name on the bus: the status-notifier library registers the icon."""

    def test_the_library_registers_the_icon_with_the_watcher(self):
        watchers = []

        def start_watcher(address):
            watcher = Helper(program("KORVO_SN_WATCHER"), env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
            watchers.append(watcher)
            watcher.wait_line("owned")

        k = Korvo(EXE, on_bus=start_watcher)
        self.addCleanup(k.close)
        # The watcher goes before its bus, which the program's close takes down.
        self.addCleanup(lambda: [w.close() for w in watchers])
        k.wait_control()
        self.assertEqual(k.op({"op": "state"})["tray"], "status-notifier")
        wait_for(lambda: any(line.startswith("registered ") for line in watchers[0].seen()), "the item's registration")


if __name__ == "__main__":
    unittest.main()
