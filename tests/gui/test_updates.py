"""The program's own update at start against the fake update server: the offer answered
"Later" through the dialog, a download that fails, a verified update that replaces the
AppImage and is started in place of the running program, a quit in the middle of a
download, and a Debian package copy whose verified package goes to the package tool
(a stand-in pkexec first in PATH) before the installed program is started.

The program under test is told through the build-settings override of test builds that it
is an AppImage or a Debian package copy, that its updater asks the fake update server on the
free port where the test started it, and that it trusts the public half of a key pair made
when the tests were built; the test signs with the secret half through KORVO_UPDATE_SIGN."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from fake_update_server import FakeUpdateServer
from harness import Korvo, wait_for
from korvo_probe import settings

EXE = os.environ["KORVO_UPDATES_DESKTOP"]
MANIFEST = "/api/desktop/updates/linux-x86_64/0.3.5/"
OFFER = {"version": "0.3.6", "currentVersion": "0.3.5", "notes": "Faster start.", "installing": False}


POLKIT = os.path.join(os.environ["KORVO_SOURCE_DIR"], "tests", "fakes", "polkit")


def updater(server, bundle_type):
    """The settings of a program of `bundle_type` whose updater asks `server`."""
    with open(os.environ["KORVO_UPDATE_PUBLIC_KEY"]) as f:
        public_key = f.read().strip()
    return settings(KORVO_UPDATER_PUBKEY=public_key, KORVO_BUNDLE_TYPE=bundle_type,
                    KORVO_UPDATER_ENDPOINT="http://127.0.0.1:%d/api/desktop/updates/{{target}}-{{arch}}/"
                                           "{{current_version}}/" % server.port)


def sign(path, key=os.environ["KORVO_UPDATE_KEY"]):
    out = subprocess.run([os.environ["KORVO_UPDATE_SIGN"], "sign", key, path], check=True, capture_output=True,
                         text=True)
    return out.stdout.strip()


class StartUpUpdate(unittest.TestCase):
    def setUp(self):
        self.server = FakeUpdateServer().start()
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
                    "platforms": {"linux-x86_64-appimage": {"url": "http://127.0.0.1:%d/files/update" % self.server.port,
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
        with Korvo(EXE, env={"APPIMAGE": self.appimage, **updater(self.server, "appimage")}) as k:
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
        # The download waits for the test: the install's restart, which closes the control
        # socket, must not overtake the answer of the eval that starts it.
        routes["/files/update"] = {"status": 200, "body_b64": base64.b64encode(script).decode(), "held": True}
        self.server.set_routes(routes)
        with Korvo(EXE, env={"APPIMAGE": self.appimage, **updater(self.server, "appimage")}) as k:
            self.start_and_answer_later(k)
            # The install ends in a restart, so the command never answers.
            k.eval("window.__TESSEL__.core.invoke('desktop_install_update').catch(() => {}); return true;")
            self.server.release()
            wait_for(lambda: os.path.exists(self.marker), "the new program to start", 30)
            self.assertEqual(k.wait_exit(30), 0)
        with open(self.appimage, "rb") as f:
            self.assertEqual(f.read(), script)
        self.assertEqual(sorted(os.listdir(self.folder)), ["Korvo.AppImage", "staged", "started"])
        self.assertEqual(self.server.requested(), [MANIFEST, "/files/update"])

    def test_a_quit_during_a_download_leaves_no_part_of_it(self):
        # What an earlier install left behind goes at the start.
        stale = os.path.join(self.folder, ".Korvo.AppImage.update-Ab12Cd")
        with open(stale, "wb") as f:
            f.write(b"part of an earlier download")
        os.setxattr(stale, "user.korvo.temporary", b"1")  # as its writer marked it
        routes = self.offer(b"new program")
        chunk = base64.b64encode(b"n" * 65536).decode()
        routes["/files/update"] = {"stream": {"chunk_b64": chunk, "count": 4, "then": "hang", "content_length": 1 << 20}}
        self.server.set_routes(routes)
        with Korvo(EXE, env={"APPIMAGE": self.appimage, **updater(self.server, "appimage")}) as k:
            self.start_and_answer_later(k)
            self.assertFalse(os.path.exists(stale))
            k.eval("window.__TESSEL__.core.invoke('desktop_install_update').catch(() => {}); return true;")
            wait_for(lambda: "/files/update" in self.server.requested(), "the download to start")
            self.assertEqual(k.op({"op": "quit"}), {"ok": True})
            self.assertEqual(k.wait_exit(30), 0)
        self.assertEqual(sorted(os.listdir(self.folder)), ["Korvo.AppImage", "staged"])


class PackageUpdate(unittest.TestCase):

    def test_the_package_tool_installs_the_verified_package_and_the_program_starts_again(self):
        server = FakeUpdateServer().start()
        self.addCleanup(server.stop)
        folder = tempfile.mkdtemp(prefix="ku-", dir="/tmp")
        self.addCleanup(shutil.rmtree, folder, True)
        tmp = os.path.join(folder, "tmp")
        os.mkdir(tmp)
        # The installed program, which the stand-in package tool replaces with the package.
        program = os.path.join(folder, "korvo-desktop")
        shutil.copy(EXE, program)
        marker = os.path.join(folder, "started")
        package = ("#!/bin/sh\necho started > '%s'\n" % marker).encode()
        staged = os.path.join(folder, "staged")
        with open(staged, "wb") as f:
            f.write(package)
        manifest = {"version": "0.3.6", "notes": "Faster start.",
                    "platforms": {"linux-x86_64-deb": {"url": "http://127.0.0.1:%d/files/update" % server.port,
                                                       "signature": sign(staged)}}}
        server.set_routes({MANIFEST: json.dumps(manifest).encode(), "/files/update": package})
        log = os.path.join(folder, "pkexec.log")
        handed = os.path.join(folder, "handed")
        env = {"PATH": POLKIT + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": tmp,
               "KORVO_FAKE_PKEXEC_LOG": log, "KORVO_FAKE_PKEXEC_COPY": handed, "KORVO_FAKE_PKEXEC_INSTALL": program,
               **updater(server, "deb")}
        with Korvo(program, env=env) as k:
            k.wait_control()
            wait_for(lambda: k.op({"op": "dialog", "button": "Install"}).get("ok"), "the update dialog", 30)
            wait_for(lambda: os.path.exists(marker), "the installed program to start", 30)
            self.assertEqual(k.wait_exit(30), 0)
        with open(log) as f:
            command = f.read().splitlines()
        self.assertEqual(command[:2], ["dpkg", "-i"])
        self.assertEqual(len(command), 3)
        # The program's own sealed file, read through its descriptor.
        self.assertRegex(command[2], r"^/proc/[0-9]+/fd/[0-9]+$")
        with open(handed, "rb") as f:
            self.assertEqual(f.read(), package)
        self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()
