#!/usr/bin/env python3
"""install_korvo_cli through korvo-probe with HOME on a full disk: the carried tool fits, the
PATH block does not. The append that fails leaves the shell profile byte for byte as it was,
so that no shell of the user breaks on half a block, and the next install, with room, adds
the whole block.

HOME is a small tmpfs mounted in a mount namespace of the test's own; where none can be
made, the test is skipped with the reason, exit status 77.
"""

import errno
import os
import shutil
import subprocess
import unittest

import mount_namespace
from korvo_probe import Home, Probe, program, settings

LOG = "korvo-install-log"
PAGE = os.sysconf("SC_PAGE_SIZE")
ROOM_IN_LAST_PAGE = 100  # of the block: its comment, its "case" line and a piece of the next


class ProfileOnAFullDisk(unittest.TestCase):
    def setUp(self):
        self.kit = Home()
        self.addCleanup(self.kit.close)
        mount_namespace.mount_tmpfs(self, self.kit.home, "1m")
        resources = os.path.join(self.kit.root, "resources")
        os.makedirs(os.path.join(resources, "bin"))
        self.tool = os.path.join(resources, "bin", "korvo")
        shutil.copy(program("KORVO_FAKE_KORVO"), self.tool)
        self.probe = Probe(self.kit, env=dict(PATH="/usr/bin:/bin", **settings(
            KORVO_RESOURCE_DIR=resources, KORVO_INSTALLER_URL="https://127.0.0.1:9/korvo-installer.sh")))
        self.folder = os.path.join(self.kit.home, ".local", "bin")
        self.bashrc = os.path.join(self.kit.home, ".bashrc")

    def fill(self):
        """Fills the disk but for the pages that the tool's copy takes; the file that holds
        the rest."""
        filler = os.path.join(self.kit.home, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(fd, bytes(64 * 1024))
        except OSError as e:
            self.assertEqual(e.errno, errno.ENOSPC)
        tool_pages = -(-os.path.getsize(self.tool) // PAGE)
        os.ftruncate(fd, os.fstat(fd).st_size - tool_pages * PAGE)
        os.close(fd)
        return filler

    def install(self):
        run = self.probe.invoke("install_korvo_cli")
        self.assertEqual(run.result, ("ok", None), run.stderr)
        return [payload["line"] for name, payload in run.events if name == LOG]

    def test_a_failed_append_leaves_the_profile_as_it_was(self):
        # The profile's last page has room for the first bytes of the block only.
        before = b"alias ll='ls -l'\n# " + b"x" * (PAGE - ROOM_IN_LAST_PAGE - 20) + b"\n"
        self.assertEqual(len(before) % PAGE, PAGE - ROOM_IN_LAST_PAGE)
        with open(self.bashrc, "wb") as f:
            f.write(before)
        filler = self.fill()

        self.assertEqual(self.install(), [
            "Installing the bundled korvo CLI into " + self.folder,
            "Installed " + self.folder + "/korvo",
            "could not update " + self.bashrc + ": No space left on device (os error 28)"])
        with open(self.bashrc, "rb") as f:
            self.assertEqual(f.read(), before)

        # With room, the next install adds the whole block, which a shell reads.
        os.remove(filler)
        self.assertEqual(self.install()[2], "added " + self.folder + " to PATH in " + self.bashrc)
        with open(self.bashrc, "rb") as f:
            after = f.read()
        self.assertEqual(after[:len(before)], before)
        self.assertIn(b"# Added by Korvo Desktop", after[len(before):])
        checked = subprocess.run(["bash", "-n", self.bashrc], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        shell = subprocess.run(["bash", "-c", '. "$0"; printf %s "$PATH"', self.bashrc], capture_output=True,
                               text=True, env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(shell.stdout, self.folder + ":/usr/bin:/bin", shell.stderr)


if __name__ == "__main__":
    mount_namespace.enter()
    unittest.main()
