#!/usr/bin/env python3
"""The home folder as each of its readers takes it, through korvo-probe run as a user whose
entry in the user database the test chooses (tests/support/user_database.py):

- the tool's search and install: HOME exactly as set, empty or relative too (then under the
  working folder); nothing under a home when HOME is unset, whatever the entry says;
- the application folders: HOME when set and not empty, else the entry's home folder when
  that is not empty, relative or not; else none;
- the path module: an absolute HOME, else an absolute home folder of the entry; else none.

Each case runs with no XDG variable, PATH /usr/bin:/bin (no korvo tool of this machine is
found) and the working folder `work` of the test's root.
"""

import os
import shutil
import unittest

import fake_daemon
from korvo_probe import Home, Probe, program, settings
from user_database import UserDatabase, unavailable

LOG = "korvo-install-log"
IDENTITY = {"appIdentity": {"userId": "u", "cloudUrl": "https://cloud.korvo.example"}}
HELLO = {"result": "hello", "data": {"daemon_version": "2.0.1", "ipc_version": 99,
                                      "cloud_url": "https://cloud.korvo.example", "engine": "available"}}


class HomeRules(unittest.TestCase):
    def setUp(self):
        reason = unavailable()
        if reason:
            self.skipTest(reason)
        self.kit = Home()
        self.addCleanup(self.kit.close)
        self.users = UserDatabase(self.kit.root)
        self.work = os.path.join(self.kit.root, "work")
        self.entry = os.path.join(self.kit.root, "entry")
        os.makedirs(self.work)
        os.makedirs(self.entry)

    def probe(self, home, entry, **env):
        """The probe as the user: HOME `home` (None: unset); the user's entry names `entry`
        as its home folder (None: the user has no entry)."""
        self.users.give(self.kit.root)
        variables = {name: None for name in Home.FOLDERS}
        variables.update(PATH="/usr/bin:/bin", **env)
        variables["HOME"] = home
        return Probe(self.kit, env=variables, prefix=self.users.prefix(entry), cwd=self.work)

    def in_work(self, path):
        return os.path.join(self.work, path)

    def plant_tool(self, folder):
        bin_folder = os.path.join(folder, ".local", "bin")
        os.makedirs(bin_folder, exist_ok=True)
        shutil.copy(program("KORVO_FAKE_KORVO"), os.path.join(bin_folder, "korvo"))

    def test_the_tool_is_looked_for_under_home_as_it_stands(self):
        for folder in (self.entry, self.work, self.in_work("rel"), self.kit.home):
            self.plant_tool(folder)
        home = os.path.join(self.kit.home, ".local/bin/korvo")
        for case, home_variable, entry, found in (
                ("HOME unset", None, self.entry, None),
                ("HOME empty", "", self.entry, ".local/bin/korvo"),
                ("HOME relative", "rel", self.entry, "rel/.local/bin/korvo"),
                ("HOME absolute", self.kit.home, self.entry, home),
                ("no entry", None, None, None)):
            with self.subTest(case):
                run = self.probe(home_variable, entry).invoke("detect_korvo_cli")
                self.assertEqual(run.result, ("ok", {"installed": found is not None, "path": found,
                                                     "version": found and "korvo 0.1.29"}))

    def test_the_tool_is_installed_under_home_as_it_stands(self):
        resources = os.path.join(self.kit.root, "resources")
        self.plant_tool(resources)
        os.rename(os.path.join(resources, ".local", "bin"), os.path.join(resources, "bin"))
        profile = os.path.join(self.entry, ".profile")
        with open(profile, "w") as f:
            f.write("# the user's own\n")
        carried = settings(KORVO_RESOURCE_DIR=resources, KORVO_INSTALLER_URL="https://127.0.0.1:9/korvo-installer.sh")
        for case, home_variable, entry, folder in (
                ("HOME unset", None, self.entry, None),
                ("HOME empty", "", self.entry, ".local/bin"),
                ("HOME relative", "rel", self.entry, "rel/.local/bin"),
                ("HOME absolute", self.kit.home, self.entry, os.path.join(self.kit.home, ".local/bin")),
                ("no entry", None, None, None)):
            with self.subTest(case):
                run = self.probe(home_variable, entry, **carried).invoke("install_korvo_cli")
                lines = [payload["line"] for name, payload in run.events if name == LOG]
                if folder is None:
                    # Straight to the download, which has nowhere to come from.
                    self.assertEqual(run.kind, "error")
                    self.assertTrue(run.value.startswith("sh exited with status "), run.value)
                    self.assertFalse([line for line in lines if line.startswith("Installing the bundled")], lines)
                else:
                    self.assertEqual(run.result, ("ok", None))
                    self.assertEqual(lines, ["Installing the bundled korvo CLI into " + folder,
                                             "Installed " + folder + "/korvo",
                                             folder + " is not on PATH; add it to your shell profile to use "
                                                      "`korvo` in a terminal"])
                    self.assertTrue(os.path.isfile(os.path.join(self.in_work(folder), "korvo")))
                # The entry's home folder is never written.
                self.assertEqual(os.listdir(self.entry), [".profile"])
                with open(profile) as f:
                    self.assertEqual(f.read(), "# the user's own\n")

    def test_the_application_folders_lie_under_home_else_the_entry(self):
        for case, home_variable, entry, base in (
                ("HOME unset", None, self.entry, self.entry),
                ("HOME empty", "", self.entry, self.entry),
                ("HOME relative", "rel", self.entry, "rel"),
                ("HOME absolute", self.kit.home, self.entry, self.kit.home),
                ("entry relative", None, "relentry", "relentry"),
                ("entry empty", None, "", None),
                ("no entry", None, None, None)):
            with self.subTest(case):
                if base is not None:
                    # The daemon's socket in the runtime folder under the data folder.
                    socket = os.path.join(self.in_work(base), ".local/share/korvo/runtime/korvo.sock")
                    os.makedirs(os.path.dirname(socket), exist_ok=True)
                    daemon = fake_daemon.FakeDaemon(socket, {"methods": {"hello": {"answer": HELLO}}})
                    daemon.start()
                    self.addCleanup(daemon.stop)
                probe = self.probe(home_variable, entry)
                marked = probe.invoke("auth_sync_mark_sign_in")
                discovered = probe.invoke("daemon_discover", IDENTITY)
                if base is None:
                    self.assertEqual(marked.result, ("error", "resolving app data dir: unknown path"))
                    self.assertEqual(discovered.result, ("error", "unable to resolve the standard Korvo directories"))
                    continue
                self.assertEqual(marked.result, ("ok", None))
                record = ".local/share/com.velmora.korvo/managed/sync/auth-sync.json"
                self.assertTrue(os.path.isfile(os.path.join(self.in_work(base), record)))
                self.assertEqual((discovered.kind, discovered.value["kind"]), ("ok", "app_too_old"))
                daemon.stop()

    def test_the_path_modules_home_is_absolute(self):
        for case, home_variable, entry, home in (
                ("HOME absolute", self.kit.home, self.entry, self.kit.home),
                ("HOME relative", "rel", self.entry, self.entry),
                ("HOME empty", "", self.entry, self.entry),
                ("HOME unset", None, self.entry, self.entry),
                ("entry relative", None, "relentry", None),
                ("no entry", None, None, None)):
            with self.subTest(case):
                run = self.probe(home_variable, entry).invoke("plugin:path|resolve_directory", {"directory": "home"})
                if home is None:
                    self.assertEqual(run.result, ("error", "unknown path"))
                else:
                    self.assertEqual((run.kind, os.path.normpath(run.value)), ("ok", home))


if __name__ == "__main__":
    unittest.main()
