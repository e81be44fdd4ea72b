#!/usr/bin/env python3
"""The migration commands through korvo-probe: the real start-up and dispatcher, a private
HOME and XDG folders per test, and the fake daemon on $XDG_RUNTIME_DIR/korvo/korvo.sock
for the restore.
"""

import fcntl
import json
import os
import signal
import unittest

import fake_daemon
import korvo_probe

ACK = {"answer": {"result": "ack"}}


class Migration(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        self.managed = os.path.join(self.kit.data, "com.velmora.korvo", "managed")
        self.korvo = os.path.join(self.managed, "korvo")
        self.workdirs = os.path.join(self.managed, "workdirs")
        self.socket = os.path.join(self.kit.runtime, "korvo", "korvo.sock")
        os.makedirs(os.path.dirname(self.socket))
        self.probe = korvo_probe.Probe(self.kit)
        self.fake = None

    def tearDown(self):
        if self.fake:
            self.fake.stop()

    def serve(self, script):
        self.fake = fake_daemon.FakeDaemon(self.socket, script).start()

    def requests(self):
        return [json.loads(line) for line in self.fake.requests] if self.fake else []

    def invoke(self, command, args=None):
        return self.probe.invoke(command, args if args is not None else {}).result

    def write(self, path, text=""):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    # -- scan ----------------------------------------------------------------------------

    def test_scan(self):
        self.assertEqual(self.invoke("legacy_scan"), ("ok", []))
        self.write(os.path.join(self.korvo, "beta", "config.toml"))
        self.write(os.path.join(self.korvo, "config.toml"),
                   '[cli]\nworkspace_slug = "acme"\n[[runner]]\nname = "r"\nproject_slug = "p"\n'
                   'workspace = { working_dir = "/w" }\n')
        run = self.probe.invoke("legacy_scan", {})
        self.assertEqual(run.lines[-1],
                         'ok [{"workspace":"acme","dir":"%s","cloud_url":null,"dev_machine_id":null,'
                         '"engine_runners":[{"name":"r","runner_id":null,"project":"p","working_dir":"/w"}]},'
                         '{"workspace":"beta","dir":"%s/beta","cloud_url":null,"dev_machine_id":null,'
                         '"engine_runners":[]}]' % (self.korvo, self.korvo))

    def test_scans_wait_out_a_lease_off_the_workers(self):
        # Another program holds a write lease on a legacy config, and lets go only once a
        # command on no file has answered: more scans than the run-time has workers wait for
        # it, and each then finds the folder.
        config = os.path.join(self.korvo, "beta", "config.toml")
        self.write(config)
        fd = os.open(config, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        self.addCleanup(signal.signal, signal.SIGIO, signal.signal(signal.SIGIO, lambda *_: None))
        try:
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
        except OSError as e:
            self.skipTest("no lease here: %s" % e)
        scans = 2 * max(4, os.cpu_count())
        script = self.probe.start_script(['invoke legacy_scan {}'] * scans +
                                         ['invoke chat_list_sessions {"account":"a"}', "await"])
        self.addCleanup(script.close)
        self.assertEqual(set(script.until({scans + 1})), {scans + 1})
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        found = [{"workspace": "beta", "dir": os.path.dirname(config), "cloud_url": None, "dev_machine_id": None,
                  "engine_runners": []}]
        run = script.finish()
        self.assertEqual([run.answer(n) for n in range(1, scans + 1)], [("ok", found)] * scans)

    # -- restore -------------------------------------------------------------------------

    def test_restore_sends_the_canonical_folder(self):
        os.makedirs(os.path.join(self.workdirs, "ws", "proj"))
        outside = os.path.join(self.kit.root, "outside")
        os.makedirs(outside)
        os.symlink(os.path.join(self.workdirs, "ws"), os.path.join(outside, "into"))
        self.serve({"methods": {"runner_reconfigure": ACK}})
        given = [os.path.join(self.workdirs, "ws", "proj"),
                 os.path.join(outside, "into", "proj"),
                 os.path.join(self.workdirs, "ws", "..", "ws", "proj", ".")]
        for working_dir in given:
            self.assertEqual(self.invoke("legacy_restore_folder", {"runner": "r1", "workingDir": working_dir}),
                             ("ok", None))
        sent = {"method": "runner_reconfigure",
                "params": {"runner": "r1", "changes": {"working_dir": os.path.join(self.workdirs, "ws", "proj")}}}
        self.assertEqual(self.requests(), [sent] * 3)

    def test_restore_refusals_send_nothing(self):
        os.makedirs(os.path.join(self.workdirs, "ws"))
        outside = os.path.join(self.kit.root, "outside")
        os.makedirs(outside)
        sibling = self.workdirs + "2"
        os.makedirs(sibling)
        os.symlink(outside, os.path.join(self.workdirs, "ws", "away"))
        os.symlink(self.workdirs, os.path.join(outside, "root-link"))
        self.serve({"methods": {"runner_reconfigure": ACK}})
        cases = [
            ("", None),
            (os.path.join(self.workdirs, "missing"), None),
            (self.workdirs, "%s is not a legacy task folder"),
            (self.workdirs + "/.", "%s is not a legacy task folder"),
            (os.path.join(outside, "root-link"), "%s is not a legacy task folder"),
            (os.path.join(self.workdirs, "ws", "away"), "%s is not a legacy task folder"),
            (sibling, "%s is not a legacy task folder"),
            (outside, "%s is not a legacy task folder"),
        ]
        for working_dir, error in cases:
            expected = ("ok", None) if error is None else ("error", error % working_dir)
            self.assertEqual(self.invoke("legacy_restore_folder", {"runner": "", "workingDir": working_dir}),
                             expected, working_dir)
        self.assertEqual(self.requests(), [])

    def test_restore_failures(self):
        outside = os.path.join(self.kit.root, "outside")
        os.makedirs(outside)
        self.assertEqual(self.invoke("legacy_restore_folder", {"runner": "r", "workingDir": outside}),
                         ("error", "legacy task folders: No such file or directory (os error 2)"))
        inside = os.path.join(self.workdirs, "ws")
        os.makedirs(inside)
        kind, text = self.invoke("legacy_restore_folder", {"runner": "r", "workingDir": inside})
        self.assertEqual(kind, "error")
        self.assertTrue(text.startswith("Korvo is not running on this computer ("), text)
        self.serve({"methods": {"runner_reconfigure": [
            {"answer": {"result": "error", "data": {"code": 4, "message": "no such runner"}}},
            {"answer": {"result": "runs", "data": []}}]}})
        self.assertEqual(self.invoke("legacy_restore_folder", {"runner": "r", "workingDir": inside}),
                         ("error", "no such runner"))
        kind, text = self.invoke("legacy_restore_folder", {"runner": "r", "workingDir": inside})
        self.assertEqual((kind, text.startswith("unexpected answer from the Korvo daemon: Runs")), ("error", True), text)
        self.assertEqual(self.invoke("legacy_restore_folder", {"runner": "r"}),
                         ("error", "invalid args `workingDir` for command `legacy_restore_folder`: "
                                   "command legacy_restore_folder missing required key workingDir"))

    # -- finish --------------------------------------------------------------------------

    def test_finish(self):
        self.write(os.path.join(self.korvo, "config.toml"), '[cli]\nworkspace_slug = "acme"\n')
        self.write(os.path.join(self.korvo, "credentials.toml"), "secret")
        self.write(os.path.join(self.managed, "device-id"), "id")
        home = os.path.join(self.managed, "accounts", "abc-e71fa2190541574b", "zirir-home")
        self.write(os.path.join(home, "state"), "s")
        self.assertEqual(self.invoke("legacy_finish", {"dir": os.path.join(self.korvo, "..", "korvo", "x", ".."),
                                                       "account": "abc"}),
                         ("error", "legacy tree %s/../korvo/x/..: No such file or directory (os error 2)"
                          % self.korvo))
        self.assertEqual(self.invoke("legacy_finish", {"dir": self.managed, "account": "abc"}),
                         ("error", "%s is not a legacy Korvo tree" % self.managed))
        self.assertEqual(self.invoke("legacy_finish", {"dir": self.korvo, "account": 5}),
                         ("error", "invalid args `account` for command `legacy_finish`: "
                                   "invalid type: integer `5`, expected a string"))
        self.assertTrue(os.path.exists(os.path.join(self.korvo, "credentials.toml")))

        target = os.path.join(self.kit.data, "korvo", "engine", "me_x", "zirir-home")
        self.assertEqual(self.invoke("legacy_finish", {"dir": self.korvo, "account": "abc", "daemonAccount": "Me+X"}),
                         ("ok", {"engine_home_moved_to": target,
                                 "removed": [os.path.join(self.korvo, "config.toml"),
                                             os.path.join(self.korvo, "credentials.toml"),
                                             os.path.join(self.managed, "device-id")]}))
        with open(os.path.join(target, "state")) as f:
            self.assertEqual(f.read(), "s")
        self.assertFalse(os.path.exists(home))
        self.assertEqual(self.invoke("legacy_finish", {"dir": self.korvo, "account": "abc", "daemonAccount": None}),
                         ("ok", {"engine_home_moved_to": None, "removed": []}))


if __name__ == "__main__":
    unittest.main()
