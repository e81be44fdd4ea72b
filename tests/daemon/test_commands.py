#!/usr/bin/env python3
"""The daemon commands through korvo-probe invoke, against the fake daemon.

Every test gets its own HOME and XDG folders under a short /tmp path; the daemon's socket
is $XDG_RUNTIME_DIR/korvo/korvo.sock.
"""

import os
import stat
import time
import unittest

import fake_daemon
from korvo_probe import Home, Probe

UUID = "67e55044-10b1-426f-9247-bb680e5fe0c8"


def hello(version, **more):
    h = {"daemon_version": "2.0.1", "ipc_version": version, "cloud_url": "https://cloud.korvo.example",
         "engine": "available"}
    h.update(more)
    return h


def answer(kind, data=None):
    a = {"result": kind}
    if data is not None:
        a["data"] = data
    return {"answer": a}


class DaemonCommands(unittest.TestCase):
    def setUp(self):
        self.kit = Home()
        self.addCleanup(self.kit.close)
        self.dir = self.kit.root
        self.home = self.kit.home
        self.socket = os.path.join(self.kit.runtime, "korvo", "korvo.sock")
        os.makedirs(os.path.dirname(self.socket))
        # No korvo tool of this machine may show in the discovery.
        self.probe = Probe(self.kit, env={"PATH": "/usr/bin:/bin"})
        self.fake = None

    def tearDown(self):
        if self.fake:
            self.fake.stop()

    def serve(self, script):
        if self.fake:
            self.fake.stop()
        self.fake = fake_daemon.FakeDaemon(self.socket, script).start()

    def invoke(self, command, args=None):
        return self.probe.invoke(command, args or {}).result

    def requests(self):
        return b"".join(self.fake.requests) if self.fake else b""

    # ----------------------------------------------------------------------------------

    def test_no_socket_names_the_socket_path(self):
        kind, text = self.invoke("daemon_status")
        self.assertEqual(kind, "error")
        self.assertEqual(text, "Korvo is not running on this computer (connecting to runner IPC at %s: "
                               "No such file or directory (os error 2))" % self.socket)
        self.assertEqual(self.invoke("daemon_hello"), ("error", "Korvo is not running on this computer"))
        fake_daemon.make_stale_socket(self.socket)
        self.assertEqual(self.invoke("daemon_engine_status"),
                         ("error", "Korvo is not running on this computer (connecting to runner IPC at %s: "
                                   "Connection refused (os error 111))" % self.socket))

    def test_hello_versions(self):
        self.serve({"methods": {"hello": [answer("hello", hello(5)), answer("hello", hello(8)),
                                          answer("hello", hello(7, account={"user_id": "u1",
                                                                            "cloud_url": "https://cloud.korvo.example"}))]}})
        self.assertEqual(self.invoke("daemon_hello"), ("error", "the daemon is too old"))
        self.assertEqual(self.invoke("daemon_hello"), ("error", "the daemon is too new"))
        kind, record = self.invoke("daemon_hello")
        self.assertEqual(kind, "ok")
        self.assertEqual(list(record), ["daemon_version", "ipc_version", "cloud_url", "account", "workspaces", "engine"])
        self.assertEqual(record["account"], {"user_id": "u1", "cloud_url": "https://cloud.korvo.example"})
        self.assertEqual(self.requests(), b'{"method":"hello"}\n' * 3)

    def test_active_runs_count_only_active_statuses(self):
        statuses = ["running", "assigned", "awaiting_reauth", "cancel_requested", "awaiting_approval",
                    "waiting_for_worktree", "paused_awaiting_input", "Running", "running ", "completed", "failed"]
        runs = [{"run_id": UUID, "status": s, "started_at": "2026-03-01T10:00:00Z"} for s in statuses]
        self.serve({"methods": {"runs_list": answer("runs", runs)}})
        self.assertEqual(self.invoke("daemon_active_runs"), ("ok", 7))
        self.assertEqual(self.requests(), b'{"method":"runs_list","params":{"limit":200}}\n')

    def test_blank_task_root_sends_empty_params(self):
        settings = {"task_root": "/t", "task_root_is_default": True, "warnings": ["w"]}
        self.serve({"methods": {"engine_settings_set": answer("engine_settings", settings)}})
        for args in ({"taskRoot": "  \t"}, {"taskRoot": ""}, {"taskRoot": None}, {}):
            self.assertEqual(self.invoke("daemon_engine_settings_set", args), ("ok", settings))
        self.assertEqual(self.requests(), b'{"method":"engine_settings_set","params":{}}\n' * 4)

    def test_bad_arguments_send_nothing(self):
        self.serve({"default": answer("ack")})
        self.assertEqual(self.invoke("daemon_engine_set_paused", {"paused": "true"}),
                         ("error", 'invalid args `paused` for command `daemon_engine_set_paused`: invalid type: '
                                   'string "true", expected a boolean'))
        self.assertEqual(self.invoke("daemon_engine_runner_remove", {}),
                         ("error", "invalid args `runner` for command `daemon_engine_runner_remove`: command "
                                   "daemon_engine_runner_remove missing required key runner"))
        for identity, cause in (
                ({"cloudUrl": "c"}, "missing field `userId`"),
                ({"userId": "u", "cloudUrl": "c", "email": 5}, "invalid type: integer `5`, expected a string"),
                ("u", 'invalid type: string "u", expected struct AppIdentity'),
                (["u", "c", None, 1], "invalid length 4, expected fewer elements in array")):
            self.assertEqual(self.invoke("daemon_discover", {"appIdentity": identity}),
                             ("error", "invalid args `appIdentity` for command `daemon_discover`: " + cause))
        self.assertEqual(self.requests(), b"")

    def test_silent_daemon_is_not_answering_after_the_deadline(self):
        self.serve({"default": {"silent": True}})
        start = time.monotonic()
        self.assertEqual(self.invoke("daemon_hello"), ("error", "the Korvo daemon did not answer in time"))
        self.assertGreaterEqual(time.monotonic() - start, 5)

    def test_daemon_faults(self):
        self.serve({"methods": {
            "status_get": {"raw": '{"result":"status","da', "close": True},
            "engine_status": {"raw_hex": "7b22726573756c74223a22ff227d0a"},
            "engine_settings_get": answer("ack"),
            "credentials_reload": {"close": True},
            "reconnect": answer("error", {"code": 7, "message": "cloud unreachable"})}})
        kind, text = self.invoke("daemon_status")
        self.assertEqual(kind, "error")
        self.assertTrue(text.startswith("EOF while parsing"), text)
        self.assertEqual(self.invoke("daemon_engine_status"), ("error", "stream did not contain valid UTF-8"))
        self.assertEqual(self.invoke("daemon_engine_settings_get"),
                         ("error", "unexpected answer from the Korvo daemon: Ack"))
        self.assertEqual(self.invoke("daemon_credentials_reload"), ("error", "daemon closed IPC at " + self.socket))
        self.assertEqual(self.invoke("daemon_reconnect"), ("error", "cloud unreachable"))

    def test_discovery_kinds(self):
        identity = {"userId": "u1", "cloudUrl": "https://cloud.korvo.example/", "email": None}
        no_cli = {"installed": False, "path": None, "version": None, "updatable": False}
        self.assertEqual(self.invoke("daemon_discover", {"appIdentity": identity}),
                         ("ok", {"kind": "no_daemon", "cli": no_cli}))
        account = {"user_id": "u1", "cloud_url": "https://Cloud.korvo.example:443"}
        other = {"user_id": "u2", "email": "x@y", "cloud_url": "https://cloud.korvo.example"}
        workspaces = [{"slug": "w", "signed_in": True, "runners": 1}]
        self.serve({"methods": {"hello": [
            answer("error", {"code": 1, "message": "unknown method"}),
            answer("hello", hello(5)),
            answer("hello", hello(8)),
            answer("hello", hello(6)),
            answer("hello", hello(7, account=account)),
            answer("hello", hello(7, account=other, workspaces=workspaces)),
            {"silent": True}]}})
        discover = lambda: self.invoke("daemon_discover", {"appIdentity": identity})  # noqa: E731
        self.assertEqual(discover(), ("ok", {"kind": "too_old", "cli": no_cli}))
        self.assertEqual(discover(), ("ok", {"kind": "too_old", "daemon_version": "2.0.1", "ipc_version": 5,
                                             "cli": no_cli}))
        self.assertEqual(discover(), ("ok", {"kind": "app_too_old", "daemon_version": "2.0.1", "ipc_version": 8}))
        kind, found = discover()
        self.assertEqual((kind, list(found), found["kind"]), ("ok", ["kind", "hello"], "signed_out"))
        kind, found = discover()
        self.assertEqual((kind, found["kind"], found["hello"]["account"]), ("ok", "compatible", account))
        self.assertEqual(discover(), ("ok", {"kind": "account_mismatch", "daemon_account": "x@y",
                                             "daemon_cloud_url": "https://cloud.korvo.example",
                                             "hosts_runners": True}))
        self.assertEqual(discover(), ("ok", {"kind": "not_answering",
                                             "reason": "the Korvo daemon did not answer in time"}))

    def test_discovery_reports_the_tool(self):
        tool = os.path.join(self.home, ".local", "bin", "korvo")
        os.makedirs(os.path.dirname(tool))
        with open(tool, "w") as f:
            f.write("#!/bin/sh\necho 'korvo 3.1.0'\n")
        os.chmod(tool, stat.S_IRWXU)
        self.assertEqual(self.invoke("daemon_discover", {"appIdentity": {"userId": "u", "cloudUrl": "c"}}),
                         ("ok", {"kind": "no_daemon", "cli": {"installed": True, "path": tool,
                                                              "version": "korvo 3.1.0", "updatable": True}}))

    def test_runner_rebound_to_a_free_folder(self):
        root = os.path.join(self.dir, "tasks")
        taken = os.path.join(root, "team", "api")
        os.makedirs(taken)
        open(os.path.join(taken, "notes.txt"), "w").close()
        config = {"runner": [
            {"name": "one", "runner_id": UUID, "workspace": {"working_dir": "/srv/old"},
             "workspace_slug": "team", "project_slug": "api"},
            {"name": "two", "runner_id": UUID, "workspace": {"working_dir": root + "/team/api-2"},
             "workspace_slug": "team", "project_slug": "api"}]}
        self.serve({"methods": {
            "engine_settings_get": answer("engine_settings", {"task_root": root, "task_root_is_default": False}),
            "config_get": answer("config", config),
            "runner_reconfigure": answer("ack")}})
        self.assertEqual(self.invoke("daemon_engine_runner_rebind", {"runner": "one"}),
                         ("ok", root + "/team/api-3"))
        self.assertEqual(self.requests(),
                         b'{"method":"engine_settings_get"}\n{"method":"config_get"}\n'
                         b'{"method":"runner_reconfigure","params":{"runner":"one","changes":{"working_dir":"'
                         + root.encode() + b'/team/api-3"}}}\n')
        # A runner already under the task root stays where it is.
        self.assertEqual(self.invoke("daemon_engine_runner_rebind", {"runner": "two"}),
                         ("ok", root + "/team/api-2"))

    def test_runners_and_other_records(self):
        info = {"runner": "r", "runner_id": UUID, "workspace": "w", "project": "p", "working_dir": "/w/p"}
        self.serve({"methods": {
            "config_get": answer("config", {"runner": [{"name": "a", "runner_id": UUID.upper(),
                                                        "workspace": {"working_dir": "/w/a"}}]}),
            "engine_runner_add": answer("engine_runner_added", info),
            "engine_set_paused": answer("engine_status", {"state": "signed_out", "sign_in_state": "never"}),
            "status_get": answer("status", {"daemon": {"cloud_url": "c", "connected": False, "uptime_secs": 1,
                                                       "run_queue": {"mode": "auto", "limit": 2, "active": 0,
                                                                     "waiting": 0, "held": 0, "revision": 3}},
                                            "runners": []})}})
        self.assertEqual(self.invoke("daemon_runners"),
                         ("ok", [{"name": "a", "runner_id": UUID, "workspace_slug": None, "project_slug": None,
                                  "working_dir": "/w/a", "agent": "zirir"}]))
        self.assertEqual(self.invoke("daemon_engine_runner_add", {"workspace": "w", "project": "p",
                                                                  "workingDir": " "}), ("ok", info))
        self.assertEqual(self.invoke("daemon_engine_set_paused", {"paused": False}),
                         ("ok", {"state": "signed_out", "sign_in_state": "never"}))
        kind, status = self.invoke("daemon_status")
        self.assertEqual((kind, status["daemon"]["run_queue"]["revision"]), ("ok", 3))
        self.assertEqual(self.requests(),
                         b'{"method":"config_get"}\n'
                         b'{"method":"engine_runner_add","params":{"workspace":"w","project":"p"}}\n'
                         b'{"method":"engine_set_paused","params":{"paused":false}}\n'
                         b'{"method":"status_get"}\n')


if __name__ == "__main__":
    unittest.main(verbosity=2)
