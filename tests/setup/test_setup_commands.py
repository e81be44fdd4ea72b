#!/usr/bin/env python3
"""The tool's page commands through korvo-probe invoke, with the stand-in `korvo` tool in
the private HOME's .local/bin and, for the service set-up, the fake daemon.

Every test gets its own HOME and XDG folders; PATH is /usr/bin:/bin so that no korvo tool of
this machine is found.
"""

import json
import os
import shutil
import threading
import time
import unittest

import fake_daemon
from korvo_probe import Home, Probe, program

LOG = "korvo-install-log"
NOT_INSTALLED = "The korvo CLI is not installed yet."
HELLO = {"result": "hello", "data": {"daemon_version": "2.0.1", "ipc_version": 99,
                                      "cloud_url": "https://cloud.korvo.example", "engine": "available"}}


class ToolCommands(unittest.TestCase):
    def setUp(self):
        self.kit = Home()
        self.addCleanup(self.kit.close)
        self.bin = os.path.join(self.kit.home, ".local", "bin")
        self.tool = os.path.join(self.bin, "korvo")
        self.plan = os.path.join(self.kit.root, "plan.json")
        self.runs = os.path.join(self.kit.root, "runs.log")
        self.env = {"PATH": "/usr/bin:/bin", "KORVO_FAKE_PLAN": self.plan, "KORVO_FAKE_LOG": self.runs,
                    "KORVO_CONFIG_DIR": "/elsewhere/config", "KORVO_DATA_DIR": "/elsewhere/data"}
        self.probe = Probe(self.kit, env=self.env)

    def install_tool(self, plan=None):
        os.makedirs(self.bin, exist_ok=True)
        shutil.copy(program("KORVO_FAKE_KORVO"), self.tool)
        with open(self.plan, "w") as f:
            json.dump(plan or {}, f)

    def invoke(self, command, args=None, **options):
        return self.probe.invoke(command, args or {}, **options)

    def forget_runs(self):
        if os.path.exists(self.runs):
            os.unlink(self.runs)

    def ran(self):
        """The stand-in's runs but its version probes: (argv, stdin, env)."""
        if not os.path.exists(self.runs):
            return []
        with open(self.runs) as f:
            entries = [json.loads(line) for line in f]
        return [(e["argv"], e["stdin"], e["env"]) for e in entries if e["argv"] != ["--version"]]

    def log_lines(self, run):
        return [payload for name, payload in run.events if name == LOG]

    # -- detection ---------------------------------------------------------------------

    def test_detect(self):
        self.assertEqual(self.invoke("detect_korvo_cli").result,
                         ("ok", {"installed": False, "path": None, "version": None}))
        self.install_tool()
        run = self.invoke("detect_korvo_cli")
        self.assertEqual(run.result, ("ok", {"installed": True, "path": self.tool, "version": "korvo 0.1.29"}))
        self.assertEqual(run.lines[-1], 'ok {"installed":true,"path":"%s","version":"korvo 0.1.29"}' % self.tool)

    def test_detect_with_a_version_probe_that_hangs(self):
        self.install_tool({"--version": {"out": ["korvo 9"], "hang": True}})
        start = time.monotonic()
        run = self.invoke("detect_korvo_cli")
        self.assertEqual(run.result, ("ok", {"installed": True, "path": self.tool, "version": None}))
        # Killed at its 2 s limit, not left to run.
        self.assertLess(time.monotonic() - start, 10)

    # -- sign-in and sign-out ----------------------------------------------------------

    def test_login_passes_the_code_on_standard_input_only(self):
        self.install_tool({"auth login": {"out": ["Signed in"], "err": ["note"]}})
        code = "ABCD-1234"
        cases = [
            ({}, []),
            ({"workspace": None, "force": None}, []),
            ({"workspace": "", "force": False}, []),
            ({"workspace": "  ", "force": True}, ["--workspace", "  ", "--force"]),
            ({"workspace": "acme", "force": True}, ["--workspace", "acme", "--force"]),
        ]
        for extra, tail in cases:
            self.forget_runs()
            args = {"deviceCode": code, "cloudUrl": "https://cloud.korvo.example"}
            args.update(extra)
            run = self.invoke("korvo_cli_login", args)
            self.assertEqual(run.result, ("ok", None), extra)
            # Only the tool's own output: no command line for the sign-in.
            self.assertEqual(sorted((l.get("stream"), l["line"]) for l in self.log_lines(run)),
                             [("stderr", "note"), ("stdout", "Signed in")])
            self.assertNotIn(code, run.stdout + run.stderr)
            [(argv, stdin, env)] = self.ran()
            self.assertEqual(argv, ["auth", "login", "--no-browser", "--url", "https://cloud.korvo.example",
                                    "--device-code-stdin"] + tail)
            self.assertEqual(stdin, code)
            self.assertEqual((env["KORVO_CONFIG_DIR"], env["KORVO_DATA_DIR"]), (None, None))

    def test_login_failure_is_the_exit_text(self):
        self.install_tool({"auth login": {"err": ["expired code"], "exit": 2}})
        run = self.invoke("korvo_cli_login", {"deviceCode": "c", "cloudUrl": ""})
        self.assertEqual(run.result, ("error", "korvo exited with status 2 \u2014 see the log for details"))
        self.assertEqual([l["line"] for l in self.log_lines(run)], ["expired code"])

    def test_logout_and_engine_login_echo_their_command_line(self):
        self.install_tool({"auth logout": {"out": ["bye"]}})
        for args, argv in (({}, ["auth", "logout"]), ({"localOnly": None, "other": 1}, ["auth", "logout"]),
                           ({"localOnly": True}, ["auth", "logout", "--local-only"])):
            self.forget_runs()
            run = self.invoke("korvo_cli_logout", args)
            self.assertEqual(run.result, ("ok", None))
            self.assertEqual(self.log_lines(run), [{"line": "$ korvo " + " ".join(argv)},
                                                   {"stream": "stdout", "line": "bye", "seq": 0}])
            self.assertEqual(self.ran(), [(argv, None, {"PATH": "/usr/bin:/bin", "KORVO_CONFIG_DIR": None,
                                                        "KORVO_DATA_DIR": None})])

        self.forget_runs()
        run = self.invoke("korvo_cli_engine_login", {"deviceCode": "ENG-42"})
        self.assertEqual(run.result, ("ok", None))
        self.assertEqual(self.log_lines(run), [{"line": "$ korvo login --engine --device-code-stdin"}])
        self.assertNotIn("ENG-42", run.stdout + run.stderr)
        [(argv, stdin, _)] = self.ran()
        self.assertEqual((argv, stdin), (["login", "--engine", "--device-code-stdin"], "ENG-42"))

    def test_each_command_probes_the_tools_version_first(self):
        # A version probe that fails does not stop the command, as it does not stop detection.
        self.install_tool({"--version": {"exit": 1}, "install": {"exit": 1}})
        for command, args, then in (
                ("korvo_cli_logout", {}, [["auth", "logout"]]),
                ("korvo_cli_engine_login", {"deviceCode": "c"}, [["login", "--engine", "--device-code-stdin"]]),
                ("daemon_ensure_engine", {}, [["engine", "path"]]),
                ("daemon_update_cli", {}, []),
                ("daemon_install_service", {}, [["install"]])):
            self.forget_runs()
            self.invoke(command, args)
            with open(self.runs) as f:
                argvs = [json.loads(line)["argv"] for line in f]
            self.assertEqual(argvs, [["--version"]] + then, command)

    def test_without_the_tool(self):
        for command, args in (("korvo_cli_login", {"deviceCode": "c", "cloudUrl": "u"}), ("korvo_cli_logout", {}),
                              ("korvo_cli_engine_login", {"deviceCode": "c"}), ("daemon_install_service", {}),
                              ("daemon_ensure_engine", {}), ("daemon_update_cli", {})):
            run = self.invoke(command, args)
            self.assertEqual(run.result, ("error", NOT_INSTALLED), command)
            self.assertEqual(run.events, [], command)
        # The arguments are checked first.
        self.assertEqual(self.invoke("korvo_cli_login", {"cloudUrl": "u"}).result,
                         ("error", "invalid args `deviceCode` for command `korvo_cli_login`: command korvo_cli_login "
                                   "missing required key deviceCode"))
        self.assertEqual(self.invoke("korvo_cli_logout", {"localOnly": "yes"}).result,
                         ("error", 'invalid args `localOnly` for command `korvo_cli_logout`: invalid type: '
                                   'string "yes", expected a boolean'))

    def test_a_hundred_thousand_lines_reach_the_page_in_order(self):
        self.install_tool({"auth logout": {"count": 100000}})
        run = self.invoke("korvo_cli_logout", timeout=120)
        self.assertEqual(run.result, ("ok", None))
        lines = self.log_lines(run)
        self.assertEqual(len(lines), 100001)
        self.assertEqual(lines[0], {"line": "$ korvo auth logout"})
        for i, line in enumerate(lines[1:]):
            if line != {"stream": "stdout", "line": "line %d" % i, "seq": i}:
                self.fail("line %d arrived as %r" % (i, line))

    # -- the engine ------------------------------------------------------------------------

    def test_ensure_engine(self):
        self.install_tool({"engine path": {"out": ["/engine"]}})
        run = self.invoke("daemon_ensure_engine")
        self.assertEqual((run.result, run.events), (("ok", None), []))
        self.assertEqual([argv for argv, _, _ in self.ran()], [["engine", "path"]])

        for path_action, install_action, result in (
                ({"out": ["/engine"], "exit": 1}, {"out": ["fetched"]}, ("ok", None)),
                ({"signal": 9}, {"out": ["fetched"]}, ("ok", None)),
                ({"exit": 1}, {"out": ["fetched"], "exit": 3},
                 ("error", "korvo exited with status 3 \u2014 see the log for details"))):
            self.forget_runs()
            self.install_tool({"engine path": path_action, "engine install": install_action})
            run = self.invoke("daemon_ensure_engine")
            self.assertEqual(run.result, result)
            self.assertEqual(self.log_lines(run), [{"line": "$ korvo engine install"},
                                                   {"stream": "stdout", "line": "fetched", "seq": 0}])
            self.assertEqual([argv for argv, _, _ in self.ran()], [["engine", "path"], ["engine", "install"]])

    # -- the service ---------------------------------------------------------------------

    def serve_daemon(self, after=0.0):
        socket = os.path.join(self.kit.runtime, "korvo", "korvo.sock")
        os.makedirs(os.path.dirname(socket), exist_ok=True)
        fake = fake_daemon.FakeDaemon(socket, {"methods": {"hello": {"answer": HELLO}}})
        self.addCleanup(fake.stop)
        if after:
            timer = threading.Timer(after, fake.start)
            timer.start()
            self.addCleanup(timer.cancel)
        else:
            fake.start()
        return fake

    def test_service_set_up_waits_for_the_daemon(self):
        self.install_tool({"install": {"out": ["installed the unit"]}, "start": {"err": ["started"]}})
        self.probe = Probe(self.kit, env=dict(self.env, SHELL=None))
        fake = self.serve_daemon(after=1.5)
        run = self.invoke("daemon_install_service")
        self.assertEqual(run.result, ("ok", None))
        warning = "Could not read PATH from your login shell ($SHELL is not set); used /bin/bash instead."
        self.assertEqual([l["line"] for l in self.log_lines(run)],
                         ["Warning: " + warning, "$ korvo install", "installed the unit", "$ korvo start", "started",
                          "Korvo is running on this computer."])
        self.assertIn("set-up: " + warning + "\n", run.stderr)
        # Hellos until it answered.
        self.assertGreater(len(fake.requests), 0)
        runs = self.ran()
        self.assertEqual([argv for argv, _, _ in runs], [["install"], ["start"]])
        for _, stdin, env in runs:
            self.assertIsNone(stdin)
            self.assertTrue(env["PATH"].startswith(self.bin + ":"), env["PATH"])
            self.assertIsNone(env["KORVO_CONFIG_DIR"])

    def test_service_set_up_stops_when_install_fails(self):
        shell = os.path.join(self.kit.root, "zsh")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\nprintf '__KORVO_PATH_BEGIN__%s__KORVO_PATH_END__' /login/bin\n")
        os.chmod(shell, 0o755)
        self.probe = Probe(self.kit, env=dict(self.env, SHELL=shell))
        self.install_tool({"install": {"err": ["no systemd"], "exit": 1}})
        self.serve_daemon()
        run = self.invoke("daemon_install_service")
        self.assertEqual(run.result, ("error", "korvo exited with status 1 \u2014 see the log for details"))
        self.assertEqual([l["line"] for l in self.log_lines(run)], ["$ korvo install", "no systemd"])
        [(argv, _, env)] = self.ran()
        self.assertEqual((argv, env["PATH"]), (["install"], self.bin + ":/login/bin"))


if __name__ == "__main__":
    unittest.main()
