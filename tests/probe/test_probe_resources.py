#!/usr/bin/env python3
"""korvo-probe runs commands with the resource folder of the program built from the same
settings: the build's KORVO_RESOURCE_DIR (here given through the build-settings override of
test builds), else "resources" beside the executable."""

import os
import stat
import unittest

from korvo_probe import Home, Probe, program, settings

LOG = "korvo-install-log"


class ResourceFolder(unittest.TestCase):
    def setUp(self):
        self.kit = Home()
        self.addCleanup(self.kit.close)
        self.resources = program("KORVO_CARRIED_RESOURCES")
        # No korvo tool of this machine is found, and the tool's folder is not on PATH.
        self.probe = Probe(self.kit, env={"PATH": "/usr/bin:/bin", **settings(KORVO_RESOURCE_DIR=self.resources)})

    def test_the_carried_tool_is_installed_from_the_builds_folder(self):
        run = self.probe.invoke("install_korvo_cli")
        self.assertEqual(run.result, ("ok", None))
        folder = os.path.join(self.kit.home, ".local", "bin")
        installed = os.path.join(folder, "korvo")
        self.assertEqual([payload["line"] for name, payload in run.events if name == LOG],
                         ["Installing the bundled korvo CLI into " + folder, "Installed " + installed,
                          folder + " is not on PATH; add it to your shell profile to use `korvo` in a terminal"])
        with open(installed, "rb") as got, open(os.path.join(self.resources, "bin", "korvo"), "rb") as carried:
            self.assertEqual(got.read(), carried.read())
        self.assertEqual(stat.S_IMODE(os.stat(installed).st_mode), 0o755)

    def test_the_licence_is_read_from_the_builds_folder(self):
        status, about = self.probe.invoke("desktop_about").result
        self.assertEqual(status, "ok")
        self.assertEqual(about["notices"][0]["text"], "The licence of this build.\n")

    def test_without_the_setting_the_folder_beside_the_probe_is_asked(self):
        # The build puts the repository's licence into the "resources" folder beside
        # korvo-probe, as it does beside the program.
        run = Probe(self.kit).invoke("desktop_about")
        self.assertEqual(run.kind, "ok")
        with open(os.path.join(program("KORVO_SOURCE_DIR"), "LICENSE"), encoding="utf-8") as f:
            self.assertEqual(run.value["notices"][0]["text"], f.read())
        self.assertNotIn("not readable", run.stderr)


if __name__ == "__main__":
    unittest.main()
