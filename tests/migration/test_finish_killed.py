#!/usr/bin/env python3
"""legacy_finish moving an engine home onto another file system, through korvo-probe.

Killed with SIGKILL at random points of the copy and run again, the move never leaves a
short file at a final name, never loses a file, and the run that completes leaves every
file whole and byte-identical with its mode. FIFOs and devices met on the way are never
opened: they stay behind, and the move goes on.

The other file system is a tmpfs mounted in a mount namespace of the test's own (the
unshare program; a user namespace as well when not root). Where none can be made (no
unshare, or a container that forbids namespaces or mounts), the test is skipped with the
reason, exit status 77.
"""

import json
import os
import random
import shutil
import signal
import stat
import subprocess
import unittest

import korvo_probe
import mount_namespace

ACCOUNT_DIR = "abc-e71fa2190541574b"  # the account folder of the account "abc"
TEMP_PREFIX = ".korvo-move."
ROUNDS = 8
KILLS = 4  # at most, per round, before the run that is left to complete


class FinishOntoAnotherFileSystem(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        self.probe = korvo_probe.Probe(self.kit)
        managed = os.path.join(self.kit.data, "com.velmora.korvo", "managed")
        self.korvo = os.path.join(managed, "korvo")
        os.makedirs(self.korvo)
        with open(os.path.join(self.korvo, "config.toml"), "w") as f:
            f.write('[cli]\nworkspace_slug = "acme"\n')
        self.home = os.path.join(managed, "accounts", ACCOUNT_DIR, "zirir-home")
        # The daemon's data folder is the other file system; a size limit keeps a copy that
        # would never end (a device) from eating the machine's memory.
        engine_data = os.path.join(self.kit.data, "korvo")
        os.makedirs(engine_data)
        mount_namespace.mount_tmpfs(self, engine_data, "256m")
        self.target = os.path.join(engine_data, "engine", "default", "zirir-home")
        # A killed copy's file is removed at the next run only where it could be marked as
        # ours: tmpfs keeps user attributes from Linux 6.6 on.
        probe = os.path.join(engine_data, "probe")
        open(probe, "w").close()
        try:
            os.setxattr(probe, "user.korvo.temporary", b"1")
            self.marks = True
        except OSError:
            self.marks = False
        os.remove(probe)
        seed = int.from_bytes(os.urandom(8), "big")
        self.random = random.Random(seed)
        self.seed = seed

    def lay_out(self):
        """A fresh engine home of random files; what each holds, by relative path."""
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.target, ignore_errors=True)
        sizes = {"big": 24 << 20, "medium": 8 << 20, "dir/a": 3 << 20, "dir/sub/b": 100 << 10, "empty": 0,
                 "secret": 1 << 20, "script": 4 << 10}
        sizes.update({"small/%02d" % i: 1024 for i in range(40)})
        modes = {"secret": 0o600, "script": 0o750}
        expected = {}
        for rel, size in sizes.items():
            path = os.path.join(self.home, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            content = self.random.randbytes(size)
            with open(path, "wb") as f:
                f.write(content)
            mode = modes.get(rel, 0o644)
            os.chmod(path, mode)
            expected[rel] = (content, mode)
        return expected

    def finish(self):
        """legacy_finish started as its own process."""
        args = json.dumps({"dir": self.korvo, "account": "abc"})
        return subprocess.Popen([self.probe.exe, "invoke", "legacy_finish", args], env=self.probe.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def files_in_target(self):
        """Every file below the target: relative path -> lstat result."""
        found = {}
        for base, _, names in os.walk(self.target):
            for name in names:
                path = os.path.join(base, name)
                try:
                    found[os.path.relpath(path, self.target)] = os.lstat(path)
                except FileNotFoundError:
                    pass  # renamed or removed meanwhile
        return found

    def check_while_copying(self, expected, found):
        """What a running move may show: final names only with their whole size, temporary
        files private to the user until the copy is whole (it takes its source's mode just
        before its rename)."""
        for rel, st in found.items():
            name = os.path.basename(rel)
            if name.startswith(TEMP_PREFIX):
                mode = stat.S_IMODE(st.st_mode)
                if mode & 0o077:
                    whole = {len(content) for content, m in expected.values() if m == mode}
                    self.assertIn(st.st_size, whole, "%s is readable by others half-way" % rel)
            else:
                self.assertIn(rel, expected)
                self.assertEqual(st.st_size, len(expected[rel][0]), "%s stands short at its final name" % rel)

    def check_after_kill(self, expected):
        """Every file whole at its final name, or still whole at its source."""
        for rel, (content, _) in expected.items():
            moved = os.path.join(self.target, rel)
            source = os.path.join(self.home, rel)
            if os.path.lexists(moved):
                with open(moved, "rb") as f:
                    self.assertEqual(f.read(), content, "%s is not whole at its final name" % rel)
            else:
                self.assertTrue(os.path.exists(source), "%s was lost" % rel)
            if os.path.lexists(source):
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), content, "the source of %s changed" % rel)

    def test_killed_at_random_points_and_run_again_loses_nothing(self):
        kills = 0
        for _ in range(ROUNDS):
            expected = self.lay_out()
            total = sum(len(content) for content, _ in expected.values())
            for _ in range(KILLS):
                # A point in what is left to copy, counted by the bytes in the target.
                moved = sum(st.st_size for st in self.files_in_target().values())
                if moved >= total:
                    break
                threshold = moved + self.random.randrange(total - moved)
                process = self.finish()
                while process.poll() is None:
                    found = self.files_in_target()
                    self.check_while_copying(expected, found)
                    if sum(st.st_size for st in found.values()) >= threshold:
                        process.send_signal(signal.SIGKILL)
                        kills += 1
                        break
                process.communicate()
                self.check_after_kill(expected)
            process = self.finish()
            out, err = process.communicate()
            self.assertEqual(korvo_probe.parse_output(out, err, process.returncode).kind, "ok", err)

            # Every file whole with its mode at its final name, and no temporary file left.
            found = self.files_in_target()
            if not self.marks:
                found = {rel: st for rel, st in found.items() if not os.path.basename(rel).startswith(TEMP_PREFIX)}
            self.assertEqual(sorted(found), sorted(expected))
            for rel, (content, mode) in expected.items():
                with open(os.path.join(self.target, rel), "rb") as f:
                    self.assertEqual(f.read(), content, rel)
                self.assertEqual(stat.S_IMODE(found[rel].st_mode), mode, rel)
            # A source stays only where a kill came between its copy's rename and its
            # removal; the copy has won then, and the two are the same.
            for base, _, names in os.walk(self.home):
                for name in names:
                    rel = os.path.relpath(os.path.join(base, name), self.home)
                    with open(os.path.join(base, name), "rb") as f:
                        self.assertEqual(f.read(), expected[rel][0], rel)
            with open(os.path.join(self.korvo, "config.toml"), "w") as f:
                f.write('[cli]\nworkspace_slug = "acme"\n')
        self.assertGreater(kills, 0, "seed %d" % self.seed)

    def test_what_is_no_file_stays_behind_unopened(self):
        expected = self.lay_out()
        os.mkfifo(os.path.join(self.home, "pipe"))
        os.symlink("/dev/zero", os.path.join(self.home, "dir", "zero"))
        run = self.probe.invoke("legacy_finish", {"dir": self.korvo, "account": "abc"})
        self.assertEqual(run.result, ("ok", {"engine_home_moved_to": self.target,
                                             "removed": [os.path.join(self.korvo, "config.toml")]}))
        self.assertEqual(sorted(self.files_in_target()), sorted(expected))
        left = sorted(os.path.relpath(os.path.join(base, name), self.home)
                      for base, _, names in os.walk(self.home) for name in names)
        self.assertEqual(left, ["dir/zero", "pipe"])
        for rel in left:
            self.assertIn("migration: %s is not a regular file and stays where it is\n"
                          % os.path.join(self.home, rel), run.stderr)


if __name__ == "__main__":
    mount_namespace.enter()
    unittest.main()
