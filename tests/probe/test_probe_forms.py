#!/usr/bin/env python3
"""korvo-probe's forms as scripts outside the project use them: invoke with a bytes payload,
the caller's page and its cookie file, the time after the answer, and several commands
in one run with the script form."""

import json
import os
import time
import unittest

import fake_daemon
from korvo_probe import Home, Probe


class ProbeForms(unittest.TestCase):
    def setUp(self):
        self.kit = Home()
        self.addCleanup(self.kit.close)
        self.probe = Probe(self.kit)

    def file(self, name, content):
        path = os.path.join(self.kit.root, name)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
        return path

    def test_bytes_payload(self):
        payload = self.file("payload.bin", bytes(range(256)) + b"\n{}")
        self.assertEqual(self.probe.invoke("desktop_api_request", bytes_file=payload).result,
                         ("error", "invalid API request frame"))
        # A command that reads JSON arguments names the first one it wanted.
        self.assertEqual(self.probe.invoke("chat_list_sessions", bytes_file=payload).result,
                         ("error", "invalid args `account` for command `chat_list_sessions`: command "
                                   "chat_list_sessions expected a value for key account but the IPC call used a "
                                   "bytes payload"))
        empty = self.file("empty.bin", b"")
        self.assertEqual(self.probe.invoke("desktop_api_request", bytes_file=empty).result,
                         ("error", "invalid API request frame"))
        missing = os.path.join(self.kit.root, "missing.bin")
        self.assertEqual(self.probe.invoke("desktop_api_request", bytes_file=missing).result,
                         ("error", "cannot read " + missing))
        # Bytes take the place of the JSON argument: both at once is a usage error.
        p = self.probe.raw("invoke", "desktop_api_request", "{}", "--bytes", payload)
        self.assertEqual(p.returncode, 2)
        self.assertTrue(p.stdout.startswith("error usage: korvo-probe invoke "), p.stdout)
        self.assertEqual(p.stdout.count("\n"), 1)
        self.assertIn("--bytes FILE", p.stderr)

    def test_the_callers_origin(self):
        # A page served from a loopback port is a remote caller: the own commands refuse it.
        for page in ("http://127.0.0.1:8080/x", "https://app.korvo.example/"):
            self.assertEqual(self.probe.invoke("zoom_in", page_url=page).result,
                             ("error", "Command zoom_in not allowed by ACL"), page)
        self.assertEqual(self.probe.invoke("zoom_in", page_url="shell://localhost/index.html").result, ("ok", None))
        self.assertEqual(self.probe.invoke("zoom_in", page_url="not a url").result,
                         ("error", "--page-url: relative URL without a base"))

    def test_cookie_file_written_back(self):
        given = [{"name": "a", "value": "1", "domain": ".korvo.example"},
                 {"name": "b", "value": "2", "domain": "api.korvo.example", "path": "/api", "expires": 1900000000,
                  "secure": True, "httpOnly": True, "sameSite": "Strict"}]
        path = self.file("cookies.json", json.dumps(given))
        self.assertEqual(self.probe.invoke("plugin:app|version", cookies=path).result, ("ok", "0.3.5"))
        with open(path) as f:
            self.assertEqual(json.load(f), [
                {"name": "a", "value": "1", "domain": ".korvo.example", "path": "/", "expires": None,
                 "secure": False, "httpOnly": False, "sameSite": ""},
                given[1]])
        # Written back after a refused command too, and by the script form.
        self.assertEqual(self.probe.invoke("zoom_in", cookies=path, page_url="http://127.0.0.1:1/").kind, "error")
        self.assertEqual(self.probe.script(["invoke zoom_in"], cookies=path).result, ("ok", None))
        with open(path) as f:
            self.assertEqual([c["name"] for c in json.load(f)], ["a", "b"])
        bad = self.file("bad.json", "{}")
        self.assertEqual(self.probe.invoke("zoom_in", cookies=bad).result,
                         ("error", bad + ": expected a JSON array of cookies"))

    def test_events_and_time_after_the_answer(self):
        run = self.probe.invoke("plugin:event|emit", {"event": "korvo-install-log", "payload": {"line": "a\nb"}},
                                wait_events=["korvo-install-log"])
        self.assertEqual((run.result, run.events), (("ok", None), [("korvo-install-log", {"line": "a\nb"})]))
        start = time.monotonic()
        self.assertEqual(self.probe.invoke("zoom_in", wait_ms=300).result, ("ok", None))
        self.assertGreaterEqual(time.monotonic() - start, 0.3)
        for bad in (["--wait-ms", "soon"], ["--wait-ms"], ["--label"]):
            self.assertEqual(self.probe.raw("invoke", "zoom_in", *bad).returncode, 2, bad)

    def test_script_answers_in_the_order_they_come(self):
        socket = os.path.join(self.kit.runtime, "korvo", "korvo.sock")
        os.makedirs(os.path.dirname(socket))
        # The daemon answers the first command only once the two after it have answered (a
        # probe that held their answers back for the first one would wait for it until the
        # bound of the run ends it).
        slow = {"result": "error", "data": {"code": 1, "message": "slow"}}
        answers = {"methods": {"status_get": {"stream": [{"gate": "later ones answered"}, {"answer": slow}]}}}
        with fake_daemon.FakeDaemon(socket, answers) as daemon:
            script = self.probe.start_script([
                "invoke daemon_status",
                "",
                "invoke plugin:event|emit {\"event\": \"x\", \"payload\": [1, \"two words\"]}",
                "invoke desktop_api_cancel {\"id\": 5}",
                "await",
                "wait 50",
                "invoke plugin:app|version  ",
            ], timeout=60)
            self.addCleanup(script.close)
            script.until({2, 3})
            daemon.open_gate("later ones answered")
            run = script.finish()
        self.assertEqual(run.result, ("ok", None))
        self.assertEqual([n for n, _ in run.answers[:3]].index(1), 2, run.stdout)
        self.assertEqual(run.answer(1), ("error", "slow"))
        self.assertEqual(run.answer(2), ("ok", None))
        self.assertEqual(run.answer(3), ("error", "invalid args `id` for command `desktop_api_cancel`: invalid "
                                                  "type: integer `5`, expected a string"))
        self.assertEqual(run.answers[3], (4, ("ok", "0.3.5")))
        self.assertEqual(run.events, [("x", [1, "two words"])])
        # The event came before the answer of the command that emitted it.
        self.assertLess(run.lines.index('event x [1,"two words"]'), run.lines.index("answer 2 ok null"))

    def test_script_ends_with_every_command_answered(self):
        # No await in the file: the run still waits for the commands it started.
        run = self.probe.script(["invoke plugin:app|name", "invoke plugin:app|version"])
        self.assertEqual((run.result, sorted(run.answers)), (("ok", None), [(1, ("ok", "Korvo")),
                                                                           (2, ("ok", "0.3.5"))]))
        self.assertEqual(self.probe.script([]).result, ("ok", None))

    def test_script_that_cannot_run_runs_nothing(self):
        cases = [
            (["invoke zoom_in", "waits 5"], "line 2: unknown step `waits 5`"),
            (["await now"], "line 1: unknown step `await now`"),
            (["wait -1"], "line 1: wait needs a number of milliseconds"),
            (["wait"], "line 1: wait needs a number of milliseconds"),
            (["streams x"], "line 1: streams needs a number"),
            (["invoke"], "line 1: invoke needs a command"),
            (["", "invoke zoom_in {"], "line 2: invalid IPC payload: EOF while parsing an object at line 1 column 1"),
        ]
        for steps, text in cases:
            run = self.probe.script(steps)
            self.assertEqual(run.kind, "error", steps)
            self.assertTrue(run.value.endswith(".txt " + text), run.value)
            self.assertEqual(run.lines, [run.lines[-1]])
        missing = os.path.join(self.kit.root, "none.txt")
        self.assertEqual(self.probe.run("script", missing).result, ("error", "cannot read " + missing))
        for argv in (["script"], ["script", missing, missing], ["script", missing, "--bytes", missing]):
            self.assertEqual(self.probe.raw(*argv).returncode, 2, argv)


if __name__ == "__main__":
    unittest.main()
