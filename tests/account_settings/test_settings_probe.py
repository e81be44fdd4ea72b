#!/usr/bin/env python3
"""The approval mode and notice commands through korvo-probe: the real start-up and
dispatcher, a private HOME and XDG folders per test.
"""

import concurrent.futures
import fcntl
import json
import os
import signal
import stat
import unittest

import korvo_probe

ACCOUNT_DIR = "abc-e71fa2190541574b"
OTHER_ACCOUNT_DIR = "other-0a24ad61c2562a55"
DEFAULT_FILE = ('{\n  "chat_approval_modes": {},\n  "notices": {\n    "legacy_folders": [],\n'
                '    "pod_member_projects": []\n  },\n  "dismissed": []\n}')
EMPTY_STATE = {"notices": {"legacy_folders": [], "pod_member_projects": []}, "dismissed": []}


class Probe(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        self.account_dir = os.path.join(self.kit.data, "com.velmora.korvo", "managed", "accounts", ACCOUNT_DIR)
        self.file = os.path.join(self.account_dir, "settings.json")
        self.probe = korvo_probe.Probe(self.kit)

    def invoke(self, command, args):
        return self.probe.invoke(command, args).result

    def ok(self, command, args):
        kind, value = self.invoke(command, args)
        self.assertEqual(kind, "ok", value)
        return value

    def text(self):
        with open(self.file, "rb") as f:
            return f.read().decode()

    def test_fresh_store_writes_the_default_bytes(self):
        self.assertEqual(self.ok("desktop_notices_load", {"account": "abc"}), EMPTY_STATE)
        self.assertEqual(self.kit.created(), [])
        self.assertEqual(self.ok("desktop_notices_record", {"account": "abc", "notices": {}}), EMPTY_STATE)
        self.assertEqual(self.text(), DEFAULT_FILE)
        self.assertEqual(stat.S_IMODE(os.stat(self.file).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.account_dir).st_mode), 0o700)

    def test_modes_round_trip_and_refusals_change_nothing(self):
        self.assertEqual(self.ok("chat_approval_modes_load", {"account": "abc"}), {})
        self.assertIsNone(self.ok("chat_approval_modes_save", {"account": "abc", "modes": {"runner-1": "ask"}}))
        # The page's object names b twice: the later value counts.
        self.assertIsNone(self.ok("chat_approval_modes_save",
                                  '{"account": "abc", "modes": {"b": "ask", "b": "workspace"}}'))
        answer = self.probe.invoke("chat_approval_modes_load", {"account": "abc"})
        self.assertEqual(answer.lines[-1], 'ok {"b":"workspace","runner-1":"ask"}')
        before = self.text()
        for modes, error in [({"bad id": "ask"}, "invalid runner id bad id"),
                             ({"r": "Ask"}, "unknown approval mode Ask")]:
            self.assertEqual(self.invoke("chat_approval_modes_save", {"account": "abc", "modes": modes}),
                             ("error", error))
            self.assertEqual(self.text(), before)

    def test_argument_errors(self):
        cases = [
            ("chat_approval_modes_save", {"account": "abc", "modes": []},
             "invalid args `modes` for command `chat_approval_modes_save`: invalid type: sequence, expected a map"),
            ("chat_approval_modes_save", {"account": "abc", "modes": {"r": 1}},
             "invalid args `modes` for command `chat_approval_modes_save`: invalid type: integer `1`, expected a string"),
            ("desktop_notices_record", {"account": "abc", "notices": None},
             "invalid args `notices` for command `desktop_notices_record`: invalid type: null, expected struct Notices"),
            ("desktop_notices_record",
             {"account": "abc", "notices": {"legacy_folders": [{"workspace": "w", "project": "p", "path": "/a"},
                                                               {"workspace": "w", "path": "/b"}]}},
             "invalid args `notices` for command `desktop_notices_record`: missing field `project`"),
            ("desktop_notices_record", {"account": "abc", "notices": {"pod_member_projects": None}},
             "invalid args `notices` for command `desktop_notices_record`: invalid type: null, expected a sequence"),
            ("desktop_notices_dismiss", {"account": "abc", "keys": "k"},
             "invalid args `keys` for command `desktop_notices_dismiss`: invalid type: string \"k\", expected a sequence"),
            ("desktop_notices_dismiss", {"account": "", "keys": ["folder:/a", "\t"]}, 'invalid notice key "\\t"'),
            ("desktop_notices_dismiss", {"account": " ", "keys": []}, "a signed-in account is required"),
            ("chat_approval_modes_save", {"account": "", "modes": {}}, "a signed-in account is required"),
        ]
        for command, args, error in cases:
            self.assertEqual(self.invoke(command, args), ("error", error), command)
        self.assertEqual(self.kit.created(), [])

    def test_notice_answers(self):
        notices = {"legacy_folders": [{"workspace": "w", "project": "p", "path": " /a "}],
                   "pod_member_projects": [["r1", "w", "p"], {"runner_id": "r.2", "workspace": "w", "project": "p"}]}
        run = self.probe.invoke("desktop_notices_record", {"account": "abc", "notices": notices})
        self.assertEqual(run.lines[-1],
                         'ok {"notices":{"legacy_folders":[{"workspace":"w","project":"p","path":" /a "}],'
                         '"pod_member_projects":[{"runner_id":"r1","workspace":"w","project":"p"}]},"dismissed":[]}')
        state = self.ok("desktop_notices_dismiss", {"account": "abc", "keys": ["pod:r1", "folder:/a"]})
        self.assertEqual(state["notices"]["pod_member_projects"], [])
        self.assertEqual(len(state["notices"]["legacy_folders"]), 1, "the key with a blank after the colon differs")
        self.assertEqual(self.ok("desktop_notices_load", {"account": "abc"}), state)
        self.assertEqual(json.loads(self.text())["dismissed"], ["pod:r1", "folder:/a"])
        state = self.ok("desktop_notices_dismiss", {"account": "abc", "keys": ["folder: /a "]})
        self.assertEqual(state["notices"]["legacy_folders"], [])

    def test_concurrent_saves_leave_a_file_that_parses(self):
        steps = ['invoke chat_approval_modes_save {"account":"abc","modes":{"r%d":"ask"}}' % (i % 30)
                 for i in range(50)]
        run = self.probe.script(steps + ["await"])
        self.assertEqual(sorted(n for n, _ in run.answers), list(range(1, 51)))
        self.assertTrue(all(outcome == ("ok", None) for _, outcome in run.answers), run.answers)
        self.assertEqual(len(json.loads(self.text())["chat_approval_modes"]), 30)
        self.assertEqual(sorted(os.listdir(self.account_dir)), ["settings.json", "settings.json.lock"])

    def test_two_processes_lose_no_change(self):
        # Two programs on one account, as when no single-instance guard keeps the second
        # out, each dismissing 60 keys at once.
        def dismiss(name):
            steps = ['invoke desktop_notices_dismiss {"account":"abc","keys":["k-%s-%d"]}' % (name, i)
                     for i in range(60)]
            return self.probe.script(steps + ["await"])

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = list(pool.map(dismiss, "ab"))
        for run in runs:
            self.assertEqual(len(run.answers), 60)
            self.assertTrue(all(kind == "ok" for _, (kind, _) in run.answers), run.answers)
        keys = ["k-%s-%d" % (name, i) for name in "ab" for i in range(60)]
        self.assertEqual(sorted(json.loads(self.text())["dismissed"]), sorted(keys))

    def seed(self):
        """Two modes and a dismissed key in the file; its text."""
        self.ok("chat_approval_modes_save", {"account": "abc", "modes": {"r1": "ask", "r2": "workspace"}})
        self.ok("desktop_notices_dismiss", {"account": "abc", "keys": ["folder:/a"]})
        return self.text()

    def test_a_leased_file_is_read_once_its_holder_lets_go(self):
        # Another program holds a write lease on the file (as a file server or a sync tool
        # may): an open is refused until it lets go, which it does when the system tells
        # it, by a signal, that someone opens the file.
        self.seed()
        fd = os.open(self.file, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        broken = []

        def let_go(signum, frame):
            broken.append(signum)
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)

        self.addCleanup(signal.signal, signal.SIGIO, signal.signal(signal.SIGIO, let_go))

        def lease():
            try:
                fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
            except OSError as e:
                self.skipTest("no lease here: %s" % e)

        lease()
        self.assertEqual(self.ok("chat_approval_modes_load", {"account": "abc"}), {"r1": "ask", "r2": "workspace"})
        self.assertEqual(len(broken), 1)
        lease()
        self.assertIsNone(self.ok("chat_approval_modes_save", {"account": "abc", "modes": {"r3": "full_access"}}))
        self.assertEqual(len(broken), 2)
        stored = json.loads(self.text())
        self.assertEqual(stored["chat_approval_modes"], {"r1": "ask", "r2": "workspace", "r3": "full_access"})
        self.assertEqual(stored["dismissed"], ["folder:/a"])

    def test_a_file_that_cannot_be_read_is_never_replaced(self):
        before = self.seed()
        os.chmod(self.file, 0)
        # Root reads any file; the probe runs without root's capabilities.
        probe = korvo_probe.Probe(self.kit, prefix=[korvo_probe.UNPRIVILEGED])
        error = "reading %s: Permission denied (os error 13)" % self.file
        for command, args in [("chat_approval_modes_save", {"account": "abc", "modes": {"r3": "full_access"}}),
                              ("desktop_notices_dismiss", {"account": "abc", "keys": ["pod:r9"]}),
                              ("desktop_notices_record", {"account": "abc", "notices": {}})]:
            self.assertEqual(probe.invoke(command, args).result, ("error", error), command)
        # A read answers the default record, as for any file it cannot use.
        self.assertEqual(probe.invoke("chat_approval_modes_load", {"account": "abc"}).result, ("ok", {}))
        os.chmod(self.file, 0o600)
        self.assertEqual(self.text(), before)
        self.assertEqual(sorted(os.listdir(self.account_dir)), ["settings.json", "settings.json.lock"])

    def test_a_fifo_in_a_files_place_blocks_no_command(self):
        # A FIFO would block a read or a write that opens it; more of them than the run-time
        # has workers would leave every other command unanswered.
        os.makedirs(self.account_dir)
        os.mkfifo(self.file)
        other_dir = os.path.join(os.path.dirname(self.account_dir), OTHER_ACCOUNT_DIR)
        os.makedirs(other_dir)
        os.mkfifo(os.path.join(other_dir, "settings.tmp"))
        legacy = os.path.join(self.kit.data, "com.velmora.korvo", "managed", "korvo", "beta")
        os.makedirs(legacy)
        os.mkfifo(os.path.join(legacy, "config.toml"))
        steps = ['invoke desktop_notices_load {"account":"abc"}'] * 9 + [
            'invoke chat_approval_modes_save {"account":"abc","modes":{"r1":"ask"}}',
            'invoke chat_approval_modes_save {"account":"other","modes":{"r2":"workspace"}}',
            'invoke chat_approval_modes_load {"account":"other"}',
            "invoke legacy_scan {}",
            "await",
        ]
        run = self.probe.script(steps, timeout=60)
        answers = dict(run.answers)
        self.assertEqual(sorted(answers), list(range(1, 14)))
        self.assertEqual([answers[n] for n in range(1, 10)], [("ok", EMPTY_STATE)] * 9)
        self.assertEqual(answers[10], ("ok", None))
        self.assertEqual(answers[11], ("ok", None))
        self.assertEqual(answers[13], ("ok", []))
        self.assertEqual(self.ok("chat_approval_modes_load", {"account": "abc"}), {"r1": "ask"})
        self.assertEqual(self.ok("chat_approval_modes_load", {"account": "other"}), {"r2": "workspace"})
        self.assertEqual(sorted(os.listdir(other_dir)), ["settings.json", "settings.json.lock"])

    def test_a_held_file_stalls_no_other_command(self):
        # Another process, stopped in the middle of a write of this account's settings,
        # holds the lock file beside them: the account's dismissals wait for it, while a
        # dismissal for another account and a command on no settings file answer at once.
        # Once that process lets go, every dismissal is stored.
        os.makedirs(self.account_dir)
        held = os.open(os.path.join(self.account_dir, "settings.json.lock"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(lambda: held is None or os.close(held))
        fcntl.flock(held, fcntl.LOCK_EX)
        keys = ["k%d" % i for i in range(12)]
        steps = ['invoke desktop_notices_dismiss {"account":"abc","keys":["%s"]}' % key for key in keys]
        steps += ['invoke desktop_notices_dismiss {"account":"other","keys":["x"]}',
                  'invoke chat_list_sessions {"account":"other"}', "await"]
        script = self.probe.start_script(steps)
        self.addCleanup(script.close)
        self.assertEqual(set(script.until({13, 14})), {13, 14})
        os.close(held)
        held = None
        run = script.finish()
        answers = dict(run.answers)
        self.assertEqual(answers[13], ("ok", dict(EMPTY_STATE, dismissed=["x"])))
        self.assertEqual(answers[14], ("ok", []))
        self.assertEqual({answers[n][0] for n in range(1, 13)}, {"ok"}, run.answers)
        self.assertEqual(sorted(json.loads(self.text())["dismissed"]), sorted(keys))

    def test_where_no_lock_can_be_had_every_writer_still_writes(self):
        # A file system that grants no locks (NFS without its lock service): each write goes
        # on with the lock of the process alone.
        env = {"LD_PRELOAD": korvo_probe.program("KORVO_NO_FLOCK")}
        if os.environ.get("ASAN_OPTIONS"):
            # The shim comes before the sanitizer's run-time in the list of libraries.
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
        probe = korvo_probe.Probe(self.kit, env=env)
        run = probe.script([
            'invoke desktop_notices_dismiss {"account":"abc","keys":["k1"]}',
            'invoke chat_approval_modes_save {"account":"abc","modes":{"r1":"ask"}}',
            'invoke desktop_notices_dismiss {"account":"abc","keys":["k2"]}',
            "invoke auth_sync_mark_sign_in {}",
            "await",
        ])
        self.assertEqual([kind for _, (kind, _) in sorted(run.answers)], ["ok"] * 4, run.answers)
        stored = json.loads(self.text())
        self.assertEqual((sorted(stored["dismissed"]), stored["chat_approval_modes"]), (["k1", "k2"], {"r1": "ask"}))
        with open(os.path.join(self.kit.data, "com.velmora.korvo", "managed", "sync", "auth-sync.json")) as f:
            self.assertIn("fresh_sign_in_at", json.load(f))


if __name__ == "__main__":
    unittest.main()
