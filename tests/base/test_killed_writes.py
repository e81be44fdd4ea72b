#!/usr/bin/env python3
"""Writes through temporary files killed at each call their temporary file goes through,
through korvo-probe: settings.json, auth-sync.json and a migration's copies. A kill leaves
no temporary file, or one that the next write's clean-up removes; the final file is whole
or absent.

The kill is strace's signal injection at the n-th call of one system call, for n = 1, 2, ...
until a run is no longer killed. The count is kept per thread: the calls below are made by
the writing thread only. A kill at the open of the temporary file itself leaves nothing to
look at; the main thread's start-up opens files of its own too, so opens are not counted.
A migration copies only across file systems: every rename of the move is refused as one
across file systems (EXDEV, injected too), so that each file goes through a copy.

Skipped (exit status 77) where strace is missing or cannot trace here, or where the test
folder's file system keeps no user attributes: a clean-up removes only what carries the
mark.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import korvo_probe

SKIP = 77
MARK = "user.korvo.temporary"
ACCOUNT_DIR = "abc-e71fa2190541574b"  # the account folder of the account "abc"
# The calls a temporary file goes through from its creation to its final name, the mark's
# removal included.
STEPS = ["fchmod", "flock", "fsetxattr", "linkat", "rename", "renameat2", "fremovexattr"]
MAX_CALLS = 30  # of one system call in one write; more would be a loop


def skip_reason():
    """Why the test cannot run here, or None."""
    if shutil.which("strace") is None:
        return "there is no strace to kill a write at a given call with"
    check = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "true"], capture_output=True, text=True)
    if check.returncode != 0:
        return "strace cannot trace here: %s" % check.stderr.strip()
    with tempfile.NamedTemporaryFile(dir="/tmp") as f:
        try:
            os.setxattr(f.name, MARK, b"1")
        except OSError as e:
            return "the test folder's file system keeps no user attributes: %s" % e
    return None


class KilledWrites(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        self.probe = korvo_probe.Probe(self.kit)
        self.managed = os.path.join(self.kit.data, "com.velmora.korvo", "managed")

    def run_probe(self, args, strace=()):
        """korvo-probe with `args`, under strace with the options `strace` when given;
        whether a kill ended it."""
        prefix = ["strace", "-f", "-qq", "-o", "/dev/null", *strace] if strace else []
        p = subprocess.run(prefix + [self.probe.exe, *args], env=self.probe.env, capture_output=True, text=True,
                           timeout=120)
        if p.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL):
            return True
        self.assertEqual(korvo_probe.parse_output(p.stdout, p.stderr, p.returncode).kind, "ok", p.stderr)
        return False

    def kill_at_each_call(self, write, check, steps=STEPS, refused=(), fresh=lambda: None):
        """Runs `write` (it gives the probe's arguments) after `fresh`, killed at each call
        of `steps`, then again whole, and `check`s what is left after that; the calls of
        `refused` fail with EXDEV in the killed runs. The steps at which a kill came."""
        killed = set()
        for step in steps:
            for n in range(1, MAX_CALLS + 1):
                options = ["-e", "trace=" + ",".join([step, *refused])]
                options += [option for call in refused for option in ("-e", "inject=%s:error=EXDEV" % call)]
                options += ["-e", "inject=%s:signal=KILL:when=%d" % (step, n)]
                fresh()
                if not self.run_probe(write(), options):
                    break
                killed.add(step)
                self.assertFalse(self.run_probe(write()))
                with self.subTest(killed_at=step, call=n):
                    check()
            else:
                self.fail("a write makes more than %d %s calls" % (MAX_CALLS, step))
        return killed

    def check_folder(self, folder, final):
        """A check that `folder` holds `final` and its lock only, the final file whole.
        What else it finds goes, so that one failure does not hide the next."""

        def check():
            found = sorted(os.listdir(folder))
            for name in found:
                if name not in (final, final + ".lock"):
                    os.remove(os.path.join(folder, name))
            self.assertEqual(found, [final, final + ".lock"])
            with open(os.path.join(folder, final), "rb") as f:
                json.loads(f.read())

        return check

    def test_settings(self):
        folder = os.path.join(self.managed, "accounts", ACCOUNT_DIR)
        count = iter(range(1000))

        def write():
            args = {"account": "abc", "keys": ["k%d" % next(count)]}
            return ["invoke", "desktop_notices_dismiss", json.dumps(args)]

        self.assertFalse(self.run_probe(write()))
        killed = self.kill_at_each_call(write, self.check_folder(folder, "settings.json"))
        self.assertLessEqual({"fchmod", "flock", "fsetxattr", "rename"}, killed)

    def test_auth_sync(self):
        folder = os.path.join(self.managed, "sync")
        count = iter(range(1000))

        def write():
            return ["invoke", "auth_sync_set", json.dumps({"record": {"last_seen_seq": next(count)}})]

        self.assertFalse(self.run_probe(write()))
        killed = self.kill_at_each_call(write, self.check_folder(folder, "auth-sync.json"))
        # The record keeps the mode it was made with, so no fchmod comes.
        self.assertLessEqual({"flock", "fsetxattr", "rename"}, killed)

    def test_migration_copies(self):
        korvo = os.path.join(self.managed, "korvo")
        home = os.path.join(self.managed, "accounts", ACCOUNT_DIR, "zirir-home")
        target = os.path.join(self.kit.data, "korvo", "engine", "default", "zirir-home")
        files = {"a": b"first file\n", os.path.join("sub", "b"): b"second file\n"}

        def fresh():
            shutil.rmtree(target, ignore_errors=True)
            shutil.rmtree(home, ignore_errors=True)
            os.makedirs(korvo, exist_ok=True)
            with open(os.path.join(korvo, "config.toml"), "w") as f:
                f.write('[cli]\nworkspace_slug = "acme"\n')
            for rel, content in files.items():
                os.makedirs(os.path.dirname(os.path.join(home, rel)), exist_ok=True)
                with open(os.path.join(home, rel), "wb") as f:
                    f.write(content)

        def write():
            return ["invoke", "legacy_finish", json.dumps({"dir": korvo, "account": "abc"})]

        def check():
            # The run after the kill moves within one file system, by renames: only the
            # killed run's leftovers can be temporary files here.
            found = {}
            for base, _, names in os.walk(target):
                for name in names:
                    with open(os.path.join(base, name), "rb") as f:
                        found[os.path.relpath(os.path.join(base, name), target)] = f.read()
            self.assertEqual(found, files)

        # The move's own renames are refused; its copies reach their names by renameat2.
        killed = self.kill_at_each_call(write, check, [s for s in STEPS if s != "rename"], ["rename"], fresh)
        self.assertLessEqual({"fchmod", "flock", "fsetxattr", "renameat2"}, killed)


if __name__ == "__main__":
    reason = skip_reason()
    if reason:
        print("skipped: " + reason)
        sys.exit(SKIP)
    unittest.main()
