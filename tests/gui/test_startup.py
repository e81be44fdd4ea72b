"""The program starts, opens its window on the embedded page, and sets up the page's
globals and scripts."""

import os
import re
import unittest

from harness import Korvo

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")
API_BASE = os.environ["KORVO_API_BASE"]


class Startup(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k = Korvo(EXE)
        cls.k.wait_control()

    @classmethod
    def tearDownClass(cls):
        cls.k.close()

    def test_start_line_comes_first_and_the_program_keeps_running(self):
        first = self.k.stderr().splitlines()[0]
        self.assertRegex(first, r"^Korvo: mode=bundled server target " + re.escape(API_BASE) +
                         r" \(oss-sha [0-9a-f]{40}\)$")
        self.assertIsNone(self.k.proc.poll())

    def test_the_window_shows_the_start_page(self):
        self.assertEqual(self.k.eval("return location.href"), "shell://localhost/index.html")
        state = self.k.op({"op": "state"})
        self.assertEqual((state["title"], state["visible"], state["zoom"]), ("Korvo", True, 1.0))

    def test_page_globals_are_fixed(self):
        origin, session, frozen = self.k.eval("""
            window.__KORVO_NATIVE_HTTP__ = 'changed';
            delete window.__KORVO_NATIVE_HTTP__;
            try { window.__KORVO_NATIVE_SESSION__.strict = false; } catch (e) {}
            return [window.__KORVO_NATIVE_HTTP__, window.__KORVO_NATIVE_SESSION__,
                    Object.isFrozen(window.__KORVO_NATIVE_SESSION__)];""")
        self.assertEqual(origin, "https://api.korvo.example")
        self.assertEqual(session, {"refresh": True, "strict": True})
        self.assertTrue(frozen)

    def test_keyboard_script_guards_are_set(self):
        self.assertEqual(self.k.eval("return [window.__KORVO_ZOOM_FIX__, window.__KORVO_LINUX_EDIT_FIX__]"),
                         [True, True])

    def test_undo_and_redo_in_text_fields(self):
        values = self.k.eval("""
            const input = document.createElement('input');
            document.body.appendChild(input);
            input.focus();
            document.execCommand('insertText', false, 'abc');
            const key = (code, shift, extra = {}) => input.dispatchEvent(new KeyboardEvent('keydown',
                { code, ctrlKey: true, shiftKey: shift, bubbles: true, cancelable: true, ...extra }));
            const seen = [input.value];
            key('KeyZ', false); seen.push(input.value);
            key('KeyZ', true); seen.push(input.value);
            key('KeyZ', false); key('KeyY', false); seen.push(input.value);
            key('KeyZ', false, { altKey: true }); seen.push(input.value);
            input.remove();
            return seen;""")
        self.assertEqual(values, ["abc", "", "abc", "abc", "abc"])

    def test_sub_frames_get_none_of_the_window_scripts(self):
        inner = self.k.eval("""
            const frame = document.createElement('iframe');
            frame.srcdoc = '<p>inner</p>';
            document.body.appendChild(frame);
            await new Promise((resolve) => frame.onload = resolve);
            const w = frame.contentWindow;
            const seen = [w.__KORVO_NATIVE_HTTP__, w.__KORVO_ZOOM_FIX__, w.__KORVO_LINUX_EDIT_FIX__];
            frame.remove();
            return seen;""")
        self.assertEqual(inner, [None, None, None])

    def test_only_nonced_inline_scripts_run(self):
        ran_nonced, ran_plain = self.k.eval("""
            const s = document.createElement('script');
            s.textContent = 'window.__plain_inline_ran = true';
            document.body.appendChild(s);
            return [typeof window.__KORVO_PAGE_STARTED__ === 'number', window.__plain_inline_ran === true];""")
        self.assertTrue(ran_nonced)
        self.assertFalse(ran_plain)

    def test_served_pages_carry_the_policy_with_fresh_nonces(self):
        first, second, js_policy, route = self.k.eval("""
            const policy = async (p) => (await fetch(p)).headers.get('Content-Security-Policy');
            const route = await (await fetch('/sign-in')).text();
            return [await policy('/'), await policy('/index.html'), await policy('/assets/app-standin1.js'),
                    route.includes('<title>Korvo</title>')];""")
        nonce = re.compile(r"'nonce-([A-Za-z0-9+/=]+)'")
        self.assertRegex(first, r"script-src 'self' 'wasm-unsafe-eval' 'nonce-")
        self.assertIn("style-src 'self' 'unsafe-inline'", first)
        self.assertNotEqual(nonce.findall(first), nonce.findall(second))
        self.assertIsNone(js_policy)
        self.assertTrue(route)

    def test_unknown_commands_and_refused_shell_commands(self):
        self.assertEqual(self.k.invoke("zoom"), ("error", "Command zoom not found"))
        self.assertEqual(self.k.invoke("plugin:window|close"),
                         ("error", "Command plugin:window|close not allowed by ACL"))


class CloseToTray(unittest.TestCase):
    def test_closing_the_window_hides_it_and_the_program_runs_on(self):
        with Korvo(EXE) as k:
            k.wait_control()
            self.assertEqual(k.op({"op": "close"}), {"ok": True})
            state = k.op({"op": "state"})
            self.assertFalse(state["visible"])
            self.assertIsNone(k.proc.poll())
            self.assertEqual(k.op({"op": "quit"}), {"ok": True})
            self.assertEqual(k.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
