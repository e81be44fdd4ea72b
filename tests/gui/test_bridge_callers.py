"""Awkward and hostile callers at the command bridge: every body form that a page can POST,
from the embedded page, from a worker and from a document of another origin; the embedded
page framed by another origin; a large answer from the daemon. (A body over the limit
takes WebKit itself some ten seconds to hand over: the bridge's own tests and the bridge
benchmark show its answer.)"""

import json
import os
import time
import unittest

import fake_daemon
from harness import Korvo

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")
UNREADABLE = ("IPC request body of this kind cannot be read: send the arguments as text, "
              "or as bytes from a page document")

# Every body that fetch takes. WebKit crashes when asked for a body that refers to a Blob.
FORMS = {
    "text": "'{}'",
    "Blob": "new Blob(['{}'])",
    "empty Blob": "new Blob([])",
    "File": "new File(['{}'], 'args.json')",
    "bytes": "new Uint8Array([123, 125])",
    "URLSearchParams": "new URLSearchParams('a=1')",
    "FormData": "(() => { const f = new FormData(); f.append('a', 'b'); return f; })()",
    "FormData with a Blob": "(() => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; })()",
    "ReadableStream": "new ReadableStream({ start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); } })",
}


def post_every_form(command):
    """A script that POSTs each form to `command` and gives {form: "<status> <text>"}."""
    calls = ", ".join("[%s, () => %s]" % (json.dumps(name), body) for name, body in FORMS.items())
    return """
        const post = (body) => fetch('ipc://localhost/%s', { method: 'POST', body })
            .then(async (r) => r.status + ' ' + await r.text(), (e) => 'failed ' + e);
        const out = {};
        for (const [name, body] of [%s]) out[name] = await post(body());
        out['Request with a Blob'] = await fetch(new Request('ipc://localhost/%s', { method: 'POST', body: new Blob(['{}']) }))
            .then(async (r) => r.status + ' ' + await r.text(), (e) => 'failed ' + e);
        return out;""" % (command, calls, command)


# A worker runs no page script: its bodies reach the bridge as fetch made them.
FROM_A_WORKER = """
    const source = `Promise.all([new Blob(['{}']), '{}', new Uint8Array([1])].map((body) =>
        fetch('ipc://localhost/zoom_in', { method: 'POST', body })
          .then(async (r) => r.status + ' ' + await r.text(), (e) => 'failed ' + e))).then((a) => postMessage(a));`;
    const worker = new Worker(URL.createObjectURL(new Blob([source])));
    return await new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); });"""


class EmbeddedPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k = Korvo(EXE)
        cls.k.wait_control()

    @classmethod
    def tearDownClass(cls):
        cls.k.close()

    def assert_alive(self):
        self.assertEqual(self.k.op({"op": "state"})["uri"], "shell://localhost/index.html")

    def test_every_body_form_is_answered(self):
        answers = self.k.eval(post_every_form("zoom_in"))
        self.assertEqual(answers, {name: "200 null" for name in [*FORMS, "Request with a Blob"]})
        self.assert_alive()
        # What a Blob holds arrives whole: text as the argument object, anything else as bytes.
        got = self.k.eval("""
            const seen = [];
            let arrived;
            const delivered = new Promise((resolve) => { arrived = resolve; });
            const stop = await window.__TESSEL__.event.listen('demo://blob', (e) => { seen.push(e.payload); arrived(); });
            const args = JSON.stringify({ event: 'demo://blob', payload: { n: 'ä' } });
            const r = await fetch('ipc://localhost/plugin%3Aevent%7Cemit',
                                  { method: 'POST', body: new Blob([args], { type: 'text/plain' }) });
            const bytes = await fetch('ipc://localhost/open_in_browser', { method: 'POST', body: new Blob([args]) });
            // The event comes on its own way, not with the emit's answer.
            await delivered;
            await stop();
            return [r.status, seen, await bytes.text()];""")
        self.assertEqual(got, [200, [{"n": "ä"}],
                               "invalid args `url` for command `open_in_browser`: command open_in_browser expected "
                               "a value for key url but the IPC call used a bytes payload"])

    def test_bodies_the_page_script_never_saw(self):
        self.assertEqual(self.k.eval(FROM_A_WORKER), ["400 " + UNREADABLE, "200 null", "400 " + UNREADABLE])
        # A form posted straight at the scheme, with a file made in the page.
        self.k.eval("""
            const frame = document.createElement('iframe');
            frame.name = 'target';
            const form = document.createElement('form');
            Object.assign(form, { method: 'post', enctype: 'multipart/form-data', target: 'target',
                                  action: 'ipc://localhost/zoom_in' });
            const input = Object.assign(document.createElement('input'), { type: 'file', name: 'f' });
            const files = new DataTransfer();
            files.items.add(new File(['x'], 'x.txt'));
            input.files = files.files;
            form.append(input);
            document.body.append(frame, form);
            const loaded = new Promise((resolve) => { frame.onload = resolve; });
            form.submit();
            await loaded;
            frame.remove();
            form.remove();
            return null;""")
        self.assert_alive()

    def test_a_large_answer_from_the_daemon_reaches_the_page_whole(self):
        socket_path = os.path.join(self.k.runtime, "korvo", "korvo.sock")
        os.makedirs(os.path.dirname(socket_path), exist_ok=True)
        folder = "/w/" + "x" * (10 * 1024 * 1024)
        added = {"runner": "r", "runner_id": "67e55044-10b1-426f-9247-bb680e5fe0c8", "workspace": "w",
                 "project": "p", "working_dir": folder}
        script = {"methods": {"engine_runner_add": {"answer": {"result": "engine_runner_added", "data": added}}}}
        with fake_daemon.FakeDaemon(socket_path, script):
            got = self.k.eval("""
                const r = await window.__TESSEL__.core.invoke('daemon_engine_runner_add',
                                                               { workspace: 'w', project: 'p', workingDir: ' ' });
                return [r.working_dir.length, r.working_dir.slice(0, 8), r.runner];""")
        self.assertEqual(got, [len(folder), folder[:8], "r"])


class ForeignDocument(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.k = Korvo(EXE)
        cls.k.wait_control()

    @classmethod
    def tearDownClass(cls):
        cls.k.close()

    def load(self, base_uri, html="<p>elsewhere</p>"):
        self.assertEqual(self.k.op({"op": "load_html", "html": html, "base_uri": base_uri}), {"ok": True})
        self.k.op({"op": "ipc_log"})

    def test_every_body_form_is_refused_before_it_is_read(self):
        self.load("https://elsewhere.example/")
        refused = "400 Command zoom_in not allowed by ACL"
        self.assertEqual(self.k.eval(post_every_form("zoom_in")),
                         {name: refused for name in [*FORMS, "Request with a Blob"]})
        self.assertEqual(self.k.eval(FROM_A_WORKER), [refused] * 3)
        self.assertEqual(self.k.eval("return location.href"), "https://elsewhere.example/")

    def test_a_framed_embedded_page_does_not_load(self):
        frame = """
            const frame = document.createElement('iframe');
            // A stopped document fires no load event.
            const loaded = new Promise((resolve) => { frame.onload = resolve; setTimeout(resolve, 1000); });
            frame.src = 'shell://localhost/index.html';
            document.body.append(frame);
            await loaded;
            return null;"""

        def calls_from_the_page(wait):
            deadline = time.monotonic() + wait
            calls = []
            while time.monotonic() < deadline:
                calls += [c for c in self.k.op({"op": "ipc_log"})["calls"] if c.startswith("shell://localhost ")]
                if calls:
                    break
                time.sleep(0.1)
            return calls

        # Another origin frames the page: the page never runs, so nothing of it calls.
        self.load("https://elsewhere.example/")
        self.k.eval(frame)
        self.assertEqual(calls_from_the_page(1.5), [])
        # The page's own origin may frame it: its script starts and calls at once.
        self.load("shell://localhost/framing.html")
        self.k.eval(frame)
        self.assertIn("shell://localhost /desktop_about", calls_from_the_page(10))


if __name__ == "__main__":
    unittest.main()
