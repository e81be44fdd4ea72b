"""The program's own update at start against the fake update server: the offer answered
"Later" through the dialog, a download that fails, and a verified update that replaces
the AppImage and is started in place of the running program.

The program under test is a variant built as an AppImage whose updater asks a fixed
loopback port (KORVO_UPDATES_PORT) and trusts a key pair made at build time; the test
signs with its secret half through KORVO_UPDATE_SIGN."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from fake_update_server import FakeUpdateServer
from harness import Korvo, wait_for

EXE = os.environ["KORVO_UPDATES_DESKTOP"]
PORT = int(os.environ["KORVO_UPDATES_PORT"])
MANIFEST = "/api/desktop/updates/linux-x86_64/0.3.5/"
OFFER = {"version": "0.3.6", "currentVersion": "0.3.5", "notes": "Faster start.", "installing": False}


def sign(path):
    out = subprocess.run([os.environ["KORVO_UPDATE_SIGN"], "sign", os.environ["KORVO_UPDATE_KEY"], path],
                         check=True, capture_output=True, text=True)
    return out.stdout.strip()


class StartUpUpdate(unittest.TestCase):
    def setUp(self):
        try:
            self.server = FakeUpdateServer(PORT).start()
        except OSError as e:
            raise AssertionError("the fake update server cannot listen on port %d (taken?): %s" % (PORT, e))
        self.addCleanup(self.server.stop)
        # The running AppImage: a copy in the test's own folder.
        self.folder = tempfile.mkdtemp(prefix="ku-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.appimage = os.path.join(self.folder, "Korvo.AppImage")
        shutil.copy(EXE, self.appimage)
        self.marker = os.path.join(self.folder, "started")

    def offer(self, new_file):
        """Serves the manifest of 0.3.6 with the signature of `new_file` and, when the file
        has a body, the file itself (else the download answers 404)."""
        staged = os.path.join(self.folder, "staged")
        with open(staged, "wb") as f:
            f.write(new_file)
        manifest = {"version": "0.3.6", "notes": "\n  Faster start.\n", "pub_date": "2026-12-01T00:00:00Z",
                    "platforms": {"linux-x86_64-appimage": {"url": "http://127.0.0.1:%d/files/update" % PORT,
                                                            "signature": sign(staged)}}}
        routes = {MANIFEST: json.dumps(manifest).encode()}
        return routes

    def start_and_answer_later(self, k):
        k.wait_control()
        k.eval("window.__seen = [];"
               "await window.__TESSEL__.event.listen('updater://available', (e) => window.__seen.push(e.payload));"
               "return true;")
        # The check runs at start; its dialog opens once the server has answered.
        wait_for(lambda: k.op({"op": "dialog", "button": "Later"}).get("ok"), "the update dialog", 30)
        seen = wait_for(lambda: k.eval("return window.__seen"), "the announcement")
        self.assertEqual(seen, [OFFER])

    def test_later_then_a_download_that_fails(self):
        self.server.set_routes(self.offer(b"new program"))
        with Korvo(EXE, env={"APPIMAGE": self.appimage}) as k:
            self.start_and_answer_later(k)
            self.assertEqual(k.invoke("desktop_pending_update"), ("ok", OFFER))
            self.assertEqual(k.invoke("desktop_install_update"),
                             ("error", "Download request failed with status: 404 Not Found"))
            self.assertIn("updater: download/install failed: Download request failed with status: 404 Not Found",
                          k.stderr().splitlines())
            seen = wait_for(lambda: (lambda s: s if len(s) == 2 else None)(k.eval("return window.__seen")),
                            "the second announcement")
            self.assertEqual(seen[1], OFFER)
        with open(self.appimage, "rb") as f, open(EXE, "rb") as g:
            self.assertTrue(f.read() == g.read(), "the running AppImage was changed")

    def test_a_verified_update_is_installed_and_started(self):
        script = ("#!/bin/sh\necho started > '%s'\n" % self.marker).encode()
        routes = self.offer(script)
        routes["/files/update"] = script
        self.server.set_routes(routes)
        with Korvo(EXE, env={"APPIMAGE": self.appimage}) as k:
            self.start_and_answer_later(k)
            # The install ends in a restart, so the command never answers.
            k.eval("window.__TESSEL__.core.invoke('desktop_install_update').catch(() => {}); return true;")
            wait_for(lambda: os.path.exists(self.marker), "the new program to start", 30)
            self.assertEqual(k.wait_exit(30), 0)
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), script)
        self.assertEqual(sorted(os.listdir(self.folder)), ["Korvo.AppImage", "staged", "started"])
        self.assertEqual(self.server.requested(), [MANIFEST, "/files/update"])


if __name__ == "__main__":
    unittest.main()
