"""Desktop integration under the X server: server pages bounced back into the embedded
page, new windows handed to the system browser, close-to-tray, the tray and the View
menu."""

import fcntl
import json
import os
import signal
import sys
import tempfile
import unittest

from harness import Korvo, wait_for

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")

RECORDER = """import sys
with open(sys.argv[1], "a") as f:
    f.write(sys.argv[2] + "\\n")
"""


def install_recorder(kit):
    """Makes a recorder, which writes each URL it is started with to a file, the handler
    of http and https links in the program's own XDG folders."""
    script = os.path.join(kit.root, "recorder.py")
    with open(script, "w") as f:
        f.write(RECORDER)
    apps = os.path.join(kit.data, "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                "Exec=%s %s %s %%u\n" % (sys.executable, script, os.path.join(kit.root, "opened.txt")) +
                "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    with open(os.path.join(kit.config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
                "x-scheme-handler/http=recorder.desktop\n")


def opened(k):
    try:
        with open(os.path.join(k.root, "opened.txt")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def uri(k):
    return k.op({"op": "state"})["uri"]


def settled_at(k, address):
    """True once the main webview is at `address` and done loading, so that a script
    runs in that document and not in the one it replaced."""
    state = k.op({"op": "state"})
    return state["uri"] == address and not state["loading"]


def nav_lines(k):
    return [line for line in k.stderr().splitlines() if line.startswith("nav: ")]


class Desktop(unittest.TestCase):
    """One program for the tests that leave its window as they found it."""

    @classmethod
    def setUpClass(cls):
        cls.k = Korvo(EXE, prepare=install_recorder)
        cls.k.wait_control()

    @classmethod
    def tearDownClass(cls):
        cls.k.close()

    def setUp(self):
        self.seen = len(opened(self.k))

    def opened_since(self, count):
        wait_for(lambda: len(opened(self.k)) - self.seen >= count, "the browser")
        return opened(self.k)[self.seen:]

    def test_server_pages_come_back_to_the_bundle_and_other_addresses_pass(self):
        k = self.k
        self.addCleanup(lambda: (k.eval("location.href = 'shell://localhost/index.html'"),
                                 wait_for(lambda: settled_at(k, "shell://localhost/index.html"), "the start page")))
        before = len(nav_lines(k))
        k.eval("location.href = 'https://user:hunter2@api.korvo.example/sign-in?token=SECRET&x=%41#frag'")
        wait_for(lambda: settled_at(k, "shell://localhost/sign-in?token=SECRET&x=%41"), "the bounce")
        self.assertEqual(nav_lines(k)[before:], ["nav: blocked server host navigation to "
                                                 "https://api.korvo.example/sign-in, bouncing to bundle"])
        self.assertNotIn("hunter2", k.stderr())
        self.assertNotIn("SECRET", k.stderr())

        # The service's API paths and other hosts are let through. Without a network
        # their loads fail, and the webview shows its error page at their address.
        for address in ("https://api.korvo.example/api/health", "https://docs.korvo.example/guide"):
            k.eval("location.href = %s" % json.dumps(address))
            wait_for(lambda: settled_at(k, address), address)
        self.assertEqual(len(nav_lines(k)), before + 1)

    def test_web_addresses_reach_the_browser_and_no_window_opens(self):
        nulls = self.k.eval("""return [window.open('https://example.org/path?q=1#frag'),
                                       window.open('/docs/x?q=1#f'),
                                       window.open('mailto:x@y?subject=hi')];""")
        self.assertEqual(nulls, [None, None, None])
        self.assertEqual(sorted(self.opened_since(2)), ["https://api.korvo.example/docs/x?q=1#f",
                                                        "https://example.org/path?q=1#frag"])
        self.assertIn("new-window: refused mailto:x@y", self.k.stderr().splitlines())
        self.assertEqual(uri(self.k), "shell://localhost/index.html")

    def test_windows_opened_without_a_web_address_are_refused_with_a_line(self):
        k = self.k
        refused = lambda line: k.stderr().splitlines().count("new-window: refused " + line)
        blank = refused("about:blank")
        self.assertEqual(k.eval("return [window.open(), window.open('')]"), [None, None])
        wait_for(lambda: refused("about:blank") == blank + 2, "two refusals of the blank page")

        # The embedded page's policy stops a javascript: address before any window is
        # asked for; a page without such a policy asks, and is refused.
        self.addCleanup(lambda: (k.eval("location.href = 'shell://localhost/index.html'"),
                                 wait_for(lambda: settled_at(k, "shell://localhost/index.html"), "the start page")))
        self.assertEqual(k.op({"op": "load_html", "html": "<p>elsewhere</p>", "base_uri": "https://other.example/"}),
                         {"ok": True})
        self.assertIsNone(k.eval("return window.open('javascript:alert(1)')"))
        wait_for(lambda: refused("javascript:alert(1)") == 1, "the refusal of a javascript: address")
        self.assertEqual(uri(k), "https://other.example/")

    def test_the_page_opens_web_links_as_it_wrote_them(self):
        self.assertEqual(self.k.invoke("open_in_browser", {"url": " HTTPS://Example.ORG/Up?a#b"}), ("ok", None))
        self.assertEqual(self.k.invoke("open_in_browser", {"url": "mailto:x@y"}),
                         ("error", "scheme not allowed: mailto"))
        self.assertEqual(self.opened_since(1), [" HTTPS://Example.ORG/Up?a#b"])

    def test_about_shows_the_licence_the_build_placed_beside_the_program(self):
        status, about = self.k.invoke("desktop_about")
        self.assertEqual(status, "ok")
        with open(os.path.join(os.environ["KORVO_SOURCE_DIR"], "LICENSE"), encoding="utf-8") as f:
            licence = f.read()
        self.assertEqual(about["notices"], [{"file": "korvo-LICENSE.txt", "component": "Korvo",
                                             "license": "Apache-2.0", "text": licence}])
        self.assertNotIn("not readable", self.k.stderr())

    def test_the_view_menu_zooms_within_its_limits(self):
        k = self.k
        self.addCleanup(lambda: k.op({"op": "menu", "id": "zoom_reset"}))
        zoom = lambda: k.op({"op": "state"})["zoom"]
        for _ in range(20):
            self.assertEqual(k.op({"op": "menu", "id": "zoom_in"}), {"ok": True})
        self.assertEqual(zoom(), 3.0)
        k.op({"op": "menu", "id": "zoom_in"})
        self.assertEqual(zoom(), 3.0)
        k.op({"op": "menu", "id": "zoom_reset"})
        self.assertEqual(zoom(), 1.0)
        k.op({"op": "menu", "id": "zoom_out"})
        self.assertEqual(zoom(), 0.9)
        self.assertEqual(k.op({"op": "menu", "id": "zoom"}), {"ok": False, "error": "no menu item has the id zoom"})

    def test_the_accelerators_of_the_view_menu(self):
        k = self.k
        self.addCleanup(lambda: k.op({"op": "menu", "id": "zoom_reset"}))
        steps = []
        # Ctrl with the "=" key, then with Shift held as well (the "+" of that key).
        for key, modifiers in (("equal", ["ctrl"]), ("equal", ["ctrl", "shift"]), ("minus", ["ctrl"]),
                               ("0", ["ctrl"]), ("equal", [])):
            self.assertEqual(k.op({"op": "key", "key": key, "modifiers": modifiers}), {"ok": True})
            steps.append(k.op({"op": "state"})["zoom"])
        self.assertEqual(steps, [1.1, 1.2000000000000002, 1.1, 1.0, 1.0])

    def test_ctrl_or_meta_with_the_keypad_plus_steps_the_zoom_once(self):
        k = self.k
        self.addCleanup(lambda: k.op({"op": "menu", "id": "zoom_reset"}))
        # The page's own listeners, on the document and on the element below it, note
        # each key press that reaches them.
        k.eval("""window.__reached = 0;
                  const note = () => { window.__reached++; };
                  document.addEventListener('keydown', note);
                  document.body.addEventListener('keydown', note);
                  return null;""")
        zoom = lambda: k.op({"op": "state"})["zoom"]

        def outcome():
            """(zoom steps taken, presses that reached both of the page's listeners)"""
            return round((zoom() - 1.0) / 0.1), k.eval("return window.__reached") // 2

        steps = 0
        for presses, (modifiers, zooms) in enumerate(((["ctrl"], True), (["meta"], True), (["ctrl", "shift"], True),
                                                      (["meta", "shift"], True), (["ctrl", "alt"], False),
                                                      ([], False), (["shift"], False)), start=1):
            self.assertEqual(k.op({"op": "key", "key": "KP_Add", "modifiers": modifiers}), {"ok": True})
            steps += zooms
            # Each press either steps the zoom or reaches the page, never both.
            wait_for(lambda: sum(outcome()) >= presses, "the press with %s" % modifiers)
            self.assertEqual(outcome(), (steps, presses - steps), modifiers)
        self.assertEqual(zoom(), 1.0 + 0.1 + 0.1 + 0.1 + 0.1)

    def test_a_field_of_the_wrong_type_is_answered_and_the_socket_serves_on(self):
        k = self.k
        for request, error in (({"op": "dialog", "button": 1}, "dialog needs a string `button`"),
                               ({"op": "load_html", "html": "<p>x</p>", "base_uri": ["https://other.example/"]},
                                "load_html needs a string `base_uri` or none"),
                               ({"op": "second_launch", "argv": [EXE], "cwd": None},
                                "second_launch needs a string `cwd` or none")):
            self.assertEqual(k.op(request), {"ok": False, "error": error}, request["op"])
        self.assertEqual(uri(k), "shell://localhost/index.html")


class CloseToTray(unittest.TestCase):
    def test_close_hides_the_tray_brings_back_and_quit_ends_with_0(self):
        with Korvo(EXE) as k:
            k.wait_control()
            visible = lambda: k.op({"op": "state"})["visible"]
            self.assertEqual(k.op({"op": "close"}), {"ok": True})
            self.assertFalse(visible())
            self.assertIsNone(k.proc.poll())
            self.assertEqual(k.op({"op": "tray_click", "button": "right"}), {"ok": True})
            self.assertFalse(visible())
            self.assertEqual(k.op({"op": "tray_click", "button": "left"}), {"ok": True})
            self.assertTrue(visible())
            self.assertEqual(uri(k), "shell://localhost/index.html")
            k.op({"op": "close"})
            self.assertEqual(k.op({"op": "menu", "id": "tray_show"}), {"ok": True})
            self.assertTrue(visible())
            k.op({"op": "close"})
            self.assertEqual(k.op({"op": "menu", "id": "tray_quit"}), {"ok": True})
            self.assertEqual(k.wait_exit(), 0)


class LeasedLicence(unittest.TestCase):
    def test_the_window_answers_while_another_program_holds_the_licence(self):
        # Another program holds a write lease on the licence file and keeps it after the
        # system has told it that someone opens the file: the about record waits for it,
        # the window does not.
        resources = tempfile.TemporaryDirectory(prefix="kr-")
        self.addCleanup(resources.cleanup)
        os.makedirs(os.path.join(resources.name, "licenses"))
        licence = os.path.join(resources.name, "licenses", "korvo-LICENSE.txt")
        with open(licence, "w") as f:
            f.write("Leased licence text.\n")
        fd = os.open(licence, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        told = []
        self.addCleanup(signal.signal, signal.SIGIO, signal.signal(signal.SIGIO, lambda *_: told.append(1)))
        try:
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
        except OSError as e:
            self.skipTest("no lease here: %s" % e)
        with Korvo(EXE, env={"KORVO_TEST_SETTING_KORVO_RESOURCE_DIR": resources.name}) as k:
            k.wait_control()
            k.eval("window.__about = window.__TESSEL__.core.invoke('desktop_about'); return null;")
            wait_for(lambda: told, "the open of the leased licence")
            # The holder lets go only once the window has answered.
            self.assertEqual(k.eval("return 1 + 1"), 2)
            self.assertIsNotNone(k.op({"op": "state"})["uri"])
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
            about = k.eval("return await window.__about")
            self.assertEqual(about["notices"][0]["text"], "Leased licence text.\n")
            self.assertNotIn("not readable", k.stderr())


if __name__ == "__main__":
    unittest.main()
