"""Deep links and second launches under the X server, each run with its own D-Bus session:
the program registers itself as the handler of korvo: links, a real second launch hands
its link to the running instance and ends with status 0, and a start with a link handles
it."""

import fcntl
import json
import os
import signal
import subprocess
import unittest

from harness import Korvo, wait_for

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")
HANDLER = "com.velmora.korvo-handler.desktop"


def record_of(k):
    path = os.path.join(k.kit.data, "com.velmora.korvo", "managed", "sync", "auth-sync.json")
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class DeepLinks(unittest.TestCase):
    # One running instance serves every second launch of this test: each start costs seconds.
    def test_second_launches(self):
        with Korvo(EXE) as k:
            k.wait_control()
            self.registered_as_handler(k)
            self.real_second_launch_hands_over_its_link(k)
            self.other_launches_only_bring_the_window_back(k)
            self.arguments_that_are_not_utf8_arrive_unchanged(k)
            self.a_launch_the_instance_does_not_take_ends_with_status_1(k)

    def registered_as_handler(self, k):
        # The registration runs beside the start, and may end after the page has loaded:
        # the entry is written first, then the list that names it (each in one step).
        mimeapps = os.path.join(k.kit.config, "mimeapps.list")
        wait_for(lambda: os.path.exists(mimeapps), "the handler's registration")
        with open(mimeapps) as f:
            self.assertIn("x-scheme-handler/korvo=" + HANDLER, f.read())
        with open(os.path.join(k.kit.data, "applications", HANDLER)) as f:
            entry = f.read()
        self.assertIn("MimeType=x-scheme-handler/korvo;\n", entry)
        self.assertIn('Exec="%s" %%u\n' % os.path.realpath(EXE), entry)

    def real_second_launch_hands_over_its_link(self, k):
        self.assertEqual(k.op({"op": "close"}), {"ok": True})
        wait_for(lambda: not k.op({"op": "state"})["visible"], "the window to hide")
        self.assertIsNone(record_of(k))
        second = subprocess.run([EXE, "korvo://auth/callback?state=s1&code=c%201"], env=k.env,
                                capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        record = wait_for(lambda: record_of(k), "the fresh sign-in")
        self.assertRegex(record["fresh_sign_in_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        state = wait_for(lambda: (s := k.op({"op": "state"}))["visible"] and "desktop-exchange" in s["uri"] and s,
                         "the exchange page")
        self.assertIn("/api/auth/desktop-exchange/?code=c+1&state=s1", state["uri"])
        # The code and state never reach a diagnostic line.
        self.assertNotIn("c%201", k.stderr() + second.stderr.decode(errors="replace"))
        self.assertNotIn("code=", k.stderr())

    def other_launches_only_bring_the_window_back(self, k):
        os.remove(os.path.join(k.kit.data, "com.velmora.korvo", "managed", "sync", "auth-sync.json"))
        for argv in ([EXE], [EXE, "https://auth/callback?code=c&state=s"], [EXE, "a", "b"]):
            k.op({"op": "close"})
            wait_for(lambda: not k.op({"op": "state"})["visible"], "the window to hide")
            self.assertEqual(k.op({"op": "second_launch", "argv": argv, "cwd": "/"}), {"ok": True})
            wait_for(lambda: k.op({"op": "state"})["visible"], "the window to come back")
        self.assertIsNone(record_of(k))
        self.assertEqual(k.op({"op": "second_launch", "argv": [EXE, "korvo://auth/callback?error=denied"]}),
                         {"ok": True})
        wait_for(lambda: "/sign-in?error=denied" in k.op({"op": "state"})["uri"], "the sign-in page")
        self.assertIsNone(record_of(k))

    def arguments_that_are_not_utf8_arrive_unchanged(self, k):
        # From a folder whose name is not UTF-8 either. Three arguments are no sign-in link:
        # had the first been dropped on the way, the link would be taken.
        folder = os.path.join(os.fsencode(k.kit.root), b"\xff-folder")
        os.mkdir(folder)
        k.op({"op": "close"})
        wait_for(lambda: not k.op({"op": "state"})["visible"], "the window to hide")
        second = subprocess.run([EXE, b"\xff\xfe", "korvo://auth/callback?state=s2&code=c2"], env=k.env, cwd=folder,
                                capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertNotIn(b"CRITICAL", second.stderr)
        self.assertNotIn(b"did not answer", second.stderr)
        wait_for(lambda: k.op({"op": "state"})["visible"], "the window to come back")
        # A later link is handled, so the one before it would have been by now.
        k.op({"op": "close"})
        later = subprocess.run([EXE, "korvo://auth/callback?error=later"], env=k.env, capture_output=True, timeout=60)
        self.assertEqual(later.returncode, 0, later.stderr)
        wait_for(lambda: "/sign-in?error=later" in k.op({"op": "state"})["uri"], "the sign-in page")
        self.assertIsNone(record_of(k))
        self.assertNotIn("CRITICAL", k.own_stderr())

    def a_launch_the_instance_does_not_take_ends_with_status_1(self, k):
        # Two instances must never work on the same folders: a launch that finds the name
        # held by an instance that does not answer gives up.
        os.kill(k.proc.pid, signal.SIGSTOP)
        try:
            second = subprocess.run([EXE], env=k.env, capture_output=True, timeout=60)
        finally:
            os.kill(k.proc.pid, signal.SIGCONT)
        self.assertEqual(second.returncode, 1)
        self.assertIn(b"single-instance: the running instance did not answer: ", second.stderr)

    def test_a_start_with_a_link_handles_it(self):
        with Korvo(EXE, args=["korvo://auth/callback?code=a&state=b"]) as k:
            k.wait_control()
            wait_for(lambda: record_of(k), "the fresh sign-in")

    def test_the_window_never_waits_for_another_process_that_holds_the_record(self):
        # Another process of the user, stopped in the middle of a write of the record, holds
        # its lock file: the window answers all the same, and once that process lets go the
        # stamp is made and the exchange page loads.
        held = {}

        def hold(kit):
            folder = os.path.join(kit.data, "com.velmora.korvo", "managed", "sync")
            os.makedirs(folder)
            held["fd"] = os.open(os.path.join(folder, "auth-sync.json.lock"), os.O_RDWR | os.O_CREAT, 0o600)
            fcntl.flock(held["fd"], fcntl.LOCK_EX)

        try:
            with Korvo(EXE, args=["korvo://auth/callback?code=a&state=b"], prepare=hold) as k:
                k.wait_control()
                self.assertTrue(k.op({"op": "state"})["visible"])
                self.assertIsNone(record_of(k))
                os.close(held.pop("fd"))
                record = wait_for(lambda: record_of(k), "the fresh sign-in")
                self.assertIn("fresh_sign_in_at", record)
                wait_for(lambda: "/api/auth/desktop-exchange/?code=a&state=b" in k.op({"op": "state"})["uri"],
                         "the exchange page")
                self.assertNotIn("deep-link:", k.stderr())
        finally:
            if "fd" in held:
                os.close(held["fd"])


if __name__ == "__main__":
    unittest.main()
