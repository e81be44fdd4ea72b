#!/usr/bin/env python3
"""desktop_session_handoff through korvo-probe, against the fake daemon (its one-time code)
and the fake service API (the redeem), each test in its own HOME."""

import base64
import hashlib
import json
import os
import unittest

import fake_daemon
import korvo_probe
from fake_api import FakeApi



def issued(code="one-time", user_id="u-daemon", email="d@korvo.example"):
    data = {"code": code, "user_id": user_id, "email": email}
    return {"methods": {"session_handoff": {"answer": {"result": "session_handoff", "data": data}}}}


def unpadded_b64decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Handoff(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        self.socket = os.path.join(self.kit.runtime, "korvo", "korvo.sock")
        os.makedirs(os.path.dirname(self.socket))
        # The fake service API on a free port, handed to the probe as its API base.
        self.api = FakeApi().start()
        self.addCleanup(self.api.stop)
        self.probe = korvo_probe.Probe(self.kit, env=korvo_probe.api_settings(self.api.base))
        self.daemon = None
        self.cookies = os.path.join(self.kit.root, "cookies.json")
        with open(self.cookies, "w") as f:
            json.dump([], f)

    def serve(self, script):
        if self.daemon:
            self.daemon.stop()
        self.daemon = fake_daemon.FakeDaemon(self.socket, script).start()
        self.addCleanup(self.daemon.stop)

    def handoff(self, expected="", **options):
        return self.probe.invoke("desktop_session_handoff", {"expectedUserId": expected}, cookies=self.cookies,
                                 **options).result

    def challenges(self):
        return [json.loads(line)["params"]["challenge"] for line in self.daemon.requests]

    def redeems(self):
        return [json.loads(base64.b64decode(r["body"])) for r in self.api.log()
                if r["path"] == "/auth/desktop-handoff/redeem/"]

    def test_signs_in_with_the_daemons_code(self):
        self.serve(issued())
        self.assertEqual(self.handoff("  u-daemon \t"), ("ok", {"user_id": "u-redeemed", "email": "e@korvo.example"}))
        [challenge] = self.challenges()
        [body] = self.redeems()
        self.assertEqual(list(body), ["code", "expected_user_id", "verifier"])
        self.assertEqual(body["code"], "one-time")
        self.assertEqual(body["expected_user_id"], "u-daemon")
        verifier = unpadded_b64decode(body["verifier"])
        self.assertEqual((len(body["verifier"]), len(verifier), len(challenge)), (43, 32, 43))
        digest = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
        self.assertEqual(digest, challenge)
        [request] = [r for r in self.api.log() if r["path"] == "/auth/desktop-handoff/redeem/"]
        self.assertEqual(request["method"], "POST")
        self.assertIn(["content-type", "application/json"], [[k.lower(), v] for k, v in request["headers"]])
        # The service's session cookie landed in the page's store.
        with open(self.cookies) as f:
            self.assertTrue(any(c["name"] == "session" for c in json.load(f)))

        # A second call makes a fresh verifier.
        self.assertEqual(self.handoff()[0], "ok")
        self.assertNotEqual(self.challenges()[0], self.challenges()[1])
        self.assertEqual(self.redeems()[1]["expected_user_id"], "")

    def test_account_check(self):
        cases = [
            # (daemon's user_id, expectedUserId, outcome kind, text)
            ("u-daemon", "someone-else", "error", "The handoff is not for this account."),
            (" u-daemon", "u-daemon", "error", "The handoff is not for this account."),
            ("U-DAEMON", "u-daemon", "error", "The handoff is not for this account."),
            (None, "u-page", "ok", None),
            ("u-daemon", "   ", "ok", None),
        ]
        for daemon_id, expected, kind, text in cases:
            with self.subTest(daemon_id=daemon_id, expected=expected):
                self.serve(issued(user_id=daemon_id))
                self.api.reset()
                outcome = self.handoff(expected)
                self.assertEqual(outcome[0], kind, outcome)
                if text:
                    self.assertEqual(outcome, ("error", text))
                    self.assertEqual(self.redeems(), [])
                else:
                    self.assertEqual(self.redeems()[0]["expected_user_id"], expected.strip())

    def test_service_answers(self):
        self.serve(issued())
        cases = [
            ({"status": 403, "body": "no"}, ("error", "the handoff was refused (HTTP 403 Forbidden)")),
            ({"status": 599, "body": ""}, ("error", "the handoff was refused (HTTP 599 <unknown status code>)")),
            ({"status": 200, "body": ""}, ("error", "cannot read the redeem response")),
            ({"status": 200, "body": "{\"user_id\": 7, \"email\": \"x@y\"}"}, ("ok", {"user_id": None, "email": "x@y"})),
            ({"status": 200, "body": "[\"u\"]"}, ("ok", {"user_id": None, "email": None})),
        ]
        for answer, outcome in cases:
            with self.subTest(answer=answer):
                self.api.configure(redeem=answer)
                self.assertEqual(self.handoff(), outcome)

    def test_daemon_failures(self):
        self.assertEqual(self.handoff(), (
            "error", "Korvo is not running on this computer (connecting to runner IPC at %s: "
                     "No such file or directory (os error 2))" % self.socket))
        self.serve({"methods": {"session_handoff": {"answer": {"result": "error",
                                                                "data": {"code": 1, "message": "not signed in"}}}}})
        self.assertEqual(self.handoff(), ("error", "not signed in"))
        self.serve({"methods": {"session_handoff": {"answer": {"result": "ack"}}}})
        outcome = self.handoff()
        self.assertEqual(outcome[0], "error")
        self.assertTrue(outcome[1].startswith("unexpected answer from the Korvo daemon: "), outcome)
        self.assertEqual(self.redeems(), [])

    def test_other_webview_is_refused_by_the_core_after_the_daemon(self):
        self.serve(issued())
        self.assertEqual(self.handoff(label="other"), ("error", "native API requests require the app UI"))
        self.assertEqual(len(self.challenges()), 1)
        self.assertEqual(self.redeems(), [])


if __name__ == "__main__":
    unittest.main()
