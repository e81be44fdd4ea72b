"""Commands from the page cross the ipc scheme, pass the permission check on the calling
frame's origin, and answer exactly once; events and channels flow back."""

import os
import unittest

from harness import Korvo, own_lines, wait_for

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")
UUID = "67e55044-10b1-426f-9247-bb680e5fe0c8"


class Ipc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k = Korvo(EXE)
        cls.k.wait_control()

    @classmethod
    def tearDownClass(cls):
        cls.k.close()

    def test_commands_answer_values_and_errors(self):
        self.assertEqual(self.k.invoke("zoom_in"), ("ok", None))
        self.assertEqual(self.k.invoke("plugin:window|set_title", {"label": "main", "value": "Hello"}), ("ok", None))
        self.assertEqual(self.k.op({"op": "state"})["title"], "Hello")
        self.assertEqual(self.k.invoke("plugin:app|version"), ("ok", "0.3.5"))
        self.assertEqual(self.k.invoke("chat_send", {"chatSessionId": "nope"}),
                         ("error", "invalid args `chatSessionId` for command `chat_send`: UUID parsing failed: invalid "
                                   "character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
                                   "found `n` at 1"))
        for refused in ("plugin:window|close", "plugin:dialog|confirm", "plugin:opener|open_url"):
            self.assertEqual(self.k.invoke(refused), ("error", f"Command {refused} not allowed by ACL"))

    def test_bytes_payloads(self):
        answer = self.k.eval("""
            try { await window.__TESSEL__.core.invoke('open_in_browser', new Uint8Array([1, 2, 3])); return 'resolved'; }
            catch (e) { return e; }""")
        self.assertEqual(answer, "invalid args `url` for command `open_in_browser`: command open_in_browser expected "
                                 "a value for key url but the IPC call used a bytes payload")

    def test_a_malformed_body(self):
        answer = self.k.eval("""
            const r = await fetch('ipc://localhost/zoom_in', { method: 'POST', body: '{"a":' });
            return [r.status, await r.text()];""")
        self.assertEqual(answer, [400, "invalid IPC payload: EOF while parsing a value at line 1 column 5"])

    def test_events_reach_page_listeners(self):
        got = self.k.eval("""
            const seen = [];
            const stop = await window.__TESSEL__.event.listen('demo://ping', (e) => seen.push(e));
            await window.__TESSEL__.event.emit('demo://ping', { n: 1 });
            await new Promise((r) => setTimeout(r, 200));
            await stop();
            await window.__TESSEL__.event.emit('demo://ping', { n: 2 });
            await new Promise((r) => setTimeout(r, 200));
            return seen.map((e) => [e.event, e.payload]);""")
        self.assertEqual(got, [["demo://ping", {"n": 1}]])

    def test_channel_messages_arrive_in_order(self):
        got = self.k.eval("""
            const seen = [];
            const c = new window.__TESSEL__.core.Channel((m) => seen.push(m));
            const deliver = window.__TESSEL_INTERNALS__.channel;
            deliver(c.id, 1, 'second'); deliver(c.id, 0, 'first'); deliver(c.id, 2, 'third');
            return [JSON.stringify({ c }), seen];""")
        self.assertRegex(got[0], r'^\{"c":"__CHANNEL__:\d+"\}$')
        self.assertEqual(got[1], ["first", "second", "third"])

    def test_a_sandboxed_frame_is_refused(self):
        answers = self.k.eval("""
            const frame = document.createElement('iframe');
            frame.sandbox = 'allow-scripts';
            // The frame inherits the page's policy, so its script carries the page's nonce.
            const nonce = document.querySelector('script[nonce]').nonce;
            frame.srcdoc = `<script nonce="${nonce}">
              Promise.all(['zoom_in', 'plugin:window|set_title', 'plugin:app|version'].map((c) =>
                fetch('ipc://localhost/' + encodeURIComponent(c), { method: 'POST', body: '{}' })
                  .then(async (r) => r.status + ' ' + await r.text(), (e) => 'failed ' + e)))
                .then((all) => parent.postMessage(all, '*'));
            <\\/script>`;
            const got = new Promise((resolve) => {
              window.addEventListener('message', (e) => resolve(e.data), { once: true });
              setTimeout(() => resolve('the frame did not answer'), 10000);
            });
            document.body.appendChild(frame);
            const result = await got;
            frame.remove();
            return result;""")
        self.assertEqual(answers, ["400 Command zoom_in not allowed by ACL",
                                   "400 Command plugin:window|set_title not allowed by ACL",
                                   "400 Command plugin:app|version not allowed by ACL"])


class ForeignDocument(unittest.TestCase):
    def test_a_document_of_another_origin_can_call_nothing(self):
        with Korvo(EXE) as k:
            k.wait_control()
            self.assertEqual(k.op({"op": "load_html", "html": "<p>elsewhere</p>",
                                   "base_uri": "https://elsewhere.example/"}), {"ok": True})
            self.assertEqual(k.eval("return location.href"), "https://elsewhere.example/")
            answers = k.eval("""
                const call = (c) => fetch('ipc://localhost/' + encodeURIComponent(c), { method: 'POST', body: '{}' })
                    .then(async (r) => r.status + ' ' + await r.text(), (e) => 'failed ' + e);
                return [await call('zoom_in'), await call('plugin:event|listen'), await call('daemon_status')];""")
            self.assertEqual(answers, ["400 Command zoom_in not allowed by ACL",
                                       "400 Command plugin:event|listen not allowed by ACL",
                                       "400 Command daemon_status not allowed by ACL"])


class OwnOutput(unittest.TestCase):
    def test_lines_that_another_process_marks_as_its_own_are_left_out(self):
        # The program is 4242; its web process, which shares its standard error, 4250.
        cases = [
            ("(WebKitWebProcess:4250): GLib-GIO-CRITICAL **: 18:09:59.464: Error while sending AddMatch() message: "
             "The connection is closed", False),
            ("** (WebKitWebProcess:4250): WARNING **: 18:09:59.470: AT-SPI: Could not obtain desktop path or name",
             False),
            ("(korvo-desktop:4242): GLib-CRITICAL **: 18:09:59.464: g_source_remove: assertion 'tag > 0' failed", True),
            ("** (Korvo.AppImage:4242): CRITICAL **: 18:09:59.464: after an exec, under another name", True),
            ("updater: a line of the program's own, CRITICAL or not", True),
            ("(4250): not GLib's prefix", True),
        ]
        for line, kept in cases:
            self.assertEqual(own_lines(line + "\n", 4242), line + "\n" if kept else "", line)
        # Among other lines, only the program's own CRITICAL line is left.
        text = "".join(line + "\n" for line, _ in cases[:3])
        self.assertEqual(own_lines(text, 4242), cases[2][0] + "\n")


class Dialogs(unittest.TestCase):
    def test_alert_is_a_native_dialog_and_a_reload_drops_the_late_answer(self):
        with Korvo(EXE) as k:
            k.wait_control()
            dialogs = lambda: k.op({"op": "state"})["dialogs"]
            k.eval("window.__alerted = window.__TESSEL__.core.invoke('plugin:dialog|message', "
                   "{ message: 'hello', buttons: 'OkCancel' }).then((b) => window.__answer = b); return null;")
            # The page answers when the dialog does.
            wait_for(lambda: dialogs() == 1, "the dialog")
            self.assertEqual(k.op({"op": "dialog", "button": "Cancel"}), {"ok": True})
            self.assertEqual(k.eval("await window.__alerted; return window.__answer"), "Cancel")
            # A dialog whose page reloads before it is answered: the late answer has no receiver.
            k.eval("window.alert('before reload'); return null;")
            wait_for(lambda: dialogs() == 1, "the alert's dialog")
            self.assertEqual(k.op({"op": "reload"}), {"ok": True})
            self.assertEqual(k.eval("return typeof window.__alerted"), "undefined")
            self.assertEqual(k.op({"op": "dialog", "button": "Ok"}), {"ok": True})
            self.assertEqual(dialogs(), 0)
            self.assertEqual(k.eval("return location.href"), "shell://localhost/index.html")
            # Nothing of the program's own complains. The webview's helper processes share
            # its standard error and may (a missing accessibility bus, a bus connection
            # closed as a web process goes): their lines are not ours.
            own = k.own_stderr()
            self.assertNotIn("(korvo-desktop:", own)
            self.assertNotIn("CRITICAL", own)

    def test_a_dialog_that_goes_unanswered_rejects_its_call(self):
        with Korvo(EXE) as k:
            k.wait_control()

            def destroy_when_shown():
                wait_for(lambda: k.op({"op": "state"})["dialogs"] == 1, "the dialog")
                self.assertEqual(k.op({"op": "destroy_dialogs"}), {"ok": True, "count": 1})

            k.eval("window.__asked = window.__TESSEL__.core.invoke('plugin:dialog|message', "
                   "{ message: 'going', buttons: 'OkCancel' }); return null;")
            destroy_when_shown()
            outcome = "try { await window.__asked; return 'answered'; } catch (e) { return 'rejected: ' + e; }"
            self.assertEqual(k.eval(outcome), "rejected: the command ended without an answer")
            k.eval("window.__picked = window.__TESSEL__.core.invoke('plugin:dialog|open', { options: {} });"
                   " return null;")
            destroy_when_shown()
            self.assertEqual(k.eval(outcome.replace("__asked", "__picked")),
                             "rejected: the command ended without an answer")

if __name__ == "__main__":
    unittest.main()
