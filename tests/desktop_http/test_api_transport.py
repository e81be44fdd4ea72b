#!/usr/bin/env python3
"""The API transport's page commands through korvo-probe against the fake service API.

Each test case starts the fake on a free loopback port and hands the probe its address as
the API base (the build-settings override of test builds); the page is the embedded one
("shell://localhost") in the window "main" unless a case says otherwise.
"""

import base64
import json
import os
import struct
import tempfile
import time
import unittest
import urllib.parse

import korvo_probe
from fake_api import FakeApi

# The running case's fake API.
BASE = None


def frame(request, body=None):
    """A request frame: the JSON's length (big-endian), the JSON, the body."""
    text = json.dumps(request).encode()
    return struct.pack(">I", len(text)) + text + (body or b"")


def read_reply(value):
    """The head and body of a reply frame from the probe's {"bytes": ...} answer."""
    data = base64.b64decode(value["bytes"])
    (m,) = struct.unpack(">I", data[:4])
    return json.loads(data[4:4 + m]), data[4 + m:]


def request(path, method="GET", rid="r1", **more):
    r = {"id": rid, "url": BASE + path, "method": method}
    r.update(more)
    return r


def header(headers, name):
    return [v for k, v in headers if k.lower() == name]


class Transport(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        global BASE
        self.fake = FakeApi().start()
        self.addCleanup(self.fake.stop)
        BASE = self.fake.base
        self.probe = korvo_probe.Probe(self.kit, env=korvo_probe.api_settings(BASE))
        self.cookies = os.path.join(self.kit.root, "cookies.json")
        self.fake_marks = {}
        self.set_cookies([])

    def set_cookies(self, cookies):
        with open(self.cookies, "w") as f:
            json.dump(cookies, f)

    def stored_cookies(self):
        with open(self.cookies) as f:
            return json.load(f)

    def bytes_file(self, data):
        fd, path = tempfile.mkstemp(dir=self.kit.root)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return path

    def send(self, req, body=None, raw=None, **options):
        """desktop_api_request with a frame; ("ok", (head, body)) or ("error", text)."""
        data = raw if raw is not None else frame(req, body)
        run = self.probe.invoke("desktop_api_request", bytes_file=self.bytes_file(data), cookies=self.cookies,
                                **options)
        if run.kind == "ok":
            return "ok", read_reply(run.value)
        return run.result

    def ok(self, req, body=None, **options):
        kind, value = self.send(req, body, **options)
        self.assertEqual(kind, "ok", value)
        return value

    def echoed(self, req, body=None, **options):
        head, content = self.ok(req, body, **options)
        self.assertEqual(head["status"], 200, content)
        return head, json.loads(content)

    def mark(self, path):
        """A file that the fake creates once a request of `path` has reached it: a script's
        "file" step waits for it."""
        mark = os.path.join(self.kit.root, "arrived-%d" % len(self.fake_marks))
        self.fake_marks[path] = mark
        self.fake.configure(marks=self.fake_marks)
        return "file " + mark

    def script_line(self, req, body=None, raw=None):
        data = raw if raw is not None else frame(req, body)
        return "invoke desktop_api_request " + json.dumps(list(data))

    def batch(self, frames, **options):
        """Several desktop_api_request calls (frame bytes) one after the other in one probe
        run, with the JSON array form of the frame; their results in order, answers read
        as by send()."""
        steps = []
        for data in frames:
            steps += ["invoke desktop_api_request " + json.dumps(list(data)), "await"]
        run = self.probe.script(steps, cookies=self.cookies, **options)
        results = []
        for n in range(1, len(frames) + 1):
            kind, value = run.answer(n)
            results.append(("ok", read_reply(value)) if kind == "ok" else (kind, value))
        return results

    # -------------------------------------------------------------------------------
    # Who may ask, and what goes out.

    def test_a_request_of_the_app_ui_carries_the_native_origin_and_the_stores_cookie(self):
        self.set_cookies([{"name": "sid", "value": "s1", "domain": "127.0.0.1", "path": "/"},
                          {"name": "old", "value": "x", "domain": "127.0.0.1", "path": "/", "expires": 1000}])
        head, echo = self.echoed(request("/api/echo", headers=[["Cookie", "page=1"], ["Origin", "https://evil"],
                                                               ["Accept", "a"], ["accept", "b"],
                                                               ["X-Tab", "a\tb"], ["Sec-Fetch-Mode", "cors"]]))
        self.assertEqual(head["statusText"], "OK")
        sent = echo["headers"]
        self.assertEqual(header(sent, "origin"), ["shell://localhost"])
        self.assertEqual(header(sent, "cookie"), ["sid=s1"])
        self.assertEqual(header(sent, "accept"), ["a", "b"])
        self.assertEqual(header(sent, "x-tab"), ["a\tb"])
        self.assertEqual(header(sent, "sec-fetch-mode"), [])
        self.assertEqual(header(sent, "content-type"), [])
        self.assertFalse(echo["hasBody"])

    def test_callers_other_than_the_app_ui_are_refused(self):
        for options, text in [
            ({"label": "other"}, "native API requests require the app UI"),
            ({"page_url": "shell://other/index.html"}, "native API requests require the app UI"),
            ({"page_url": "https://evil.example/"}, "Command desktop_api_request not allowed by ACL"),
        ]:
            with self.subTest(options=options):
                self.assertEqual(self.batch([frame(request("/api/echo"))], **options), [("error", text)])
        self.assertEqual(self.fake.log(), [])

    def test_request_rules_refuse_before_anything_is_sent(self):
        cases = [
            (request("/api"), "API URL is not allowed"),
            (request("/other/x"), "API URL is not allowed"),
            ({"id": "r", "url": "http://127.0.0.1:1/api/x", "method": "GET"}, "API URL is not allowed"),
            (request("/api/echo", method="get"), "HTTP method is not allowed"),
            (request("/api/echo", method="TRACE"), "HTTP method is not allowed"),
            (request("/api/echo", method="GE T"), "invalid HTTP method"),
            (request("/api/echo", headers=[["bad name", "x"]]), "invalid header name"),
            (request("/api/echo", headers=[["x-a", "a\rb"]]), "invalid header value"),
        ]
        results = self.batch([frame(req) for req, _ in cases])
        self.assertEqual(results, [("error", text) for _, text in cases])
        self.assertEqual(self.fake.log(), [])

    def test_malformed_frames_are_refused_and_send_nothing(self):
        good = json.dumps(request("/api/echo")).encode()
        duplicate = b'{"id":"a","id":"b","url":"%s/api/echo","method":"GET"}' % BASE.encode()
        raws = [b"\x00\x00\x00", struct.pack(">I", len(good) + 1) + good, struct.pack(">I", 0),
                struct.pack(">I", 5) + b"{\"id\"", frame({"url": BASE + "/api/echo", "method": "GET"}),
                frame(request("/api/echo", headers=None)), frame(request("/api/echo", timeoutMs=2.5)),
                frame({"id": "a", "url": "/api/echo", "method": "GET"}),
                struct.pack(">I", len(duplicate)) + duplicate]
        self.assertEqual(self.batch(raws), [("error", "invalid API request frame")] * len(raws))
        # The raw byte form of the command body is read the same way.
        self.assertEqual(self.send(None, raw=raws[1]), ("error", "invalid API request frame"))
        self.assertEqual(self.fake.log(), [])

    def test_bodies_go_out_as_given(self):
        _, echo = self.echoed(request("/api/echo", method="POST", hasBody=True), body=b"\x00\xffdata")
        self.assertEqual(base64.b64decode(echo["body"]), b"\x00\xffdata")
        _, echo = self.echoed(request("/api/echo", method="POST", hasBody=True))
        self.assertTrue(echo["hasBody"])
        self.assertEqual(header(echo["headers"], "content-length"), ["0"])
        _, echo = self.echoed(request("/api/echo", method="POST", hasBody=False), body=b"ignored")
        self.assertFalse(echo["hasBody"])

    def test_the_json_array_form_of_a_frame(self):
        run = self.probe.invoke("desktop_api_request", list(frame(request("/api/echo"))), cookies=self.cookies)
        head, _ = read_reply(run.value)
        self.assertEqual(head["status"], 200)
        run = self.probe.invoke("desktop_api_request", [0, 0, 0, 2, 123, 256], cookies=self.cookies)
        self.assertEqual(run.result, ("error", "invalid API request frame"))

    # -------------------------------------------------------------------------------
    # The answer.

    def test_the_head_keeps_set_cookie_from_the_page_but_the_store_gets_it(self):
        head, body = self.ok(request("/api/cookies?c=sid%3Dnew%3B%20HttpOnly&c=b%3D2&h=X-One:1&h=X-Two:2&h=X-One:3"
                                     "&hx=" + b"x-bad: caf\xc3\xa9".hex()))
        self.assertEqual(head["headers"][:3], [["x-one", "1"], ["x-one", "3"], ["x-two", "2"]])
        names = [k for k, _ in head["headers"]]
        self.assertNotIn("set-cookie", names)
        self.assertNotIn("x-bad", names)
        stored = {c["name"]: c for c in self.stored_cookies()}
        self.assertEqual(stored["sid"]["value"], "new")
        self.assertTrue(stored["sid"]["httpOnly"])
        self.assertEqual(stored["sid"]["domain"], "127.0.0.1")
        self.assertEqual(stored["sid"]["path"], "/api")

    def test_status_texts_and_empty_bodies(self):
        head, body = self.ok(request("/api/status/299"))
        self.assertEqual((head["status"], head["statusText"], body), (299, "", b""))
        head, body = self.ok(request("/api/status/422?body=no"))
        self.assertEqual((head["status"], head["statusText"], body), (422, "Unprocessable Entity", b"no"))

    def test_failures_of_the_exchange(self):
        self.assertEqual(self.send(request("/api/reset")), ("error", "API request failed"))
        started = time.monotonic()
        self.assertEqual(self.send(request("/api/stall", timeoutMs=300)), ("error", "API request timed out"))
        self.assertLess(time.monotonic() - started, 20)

    # -------------------------------------------------------------------------------
    # Redirects and cookies on the way.

    def test_nine_redirects_are_followed_and_ten_are_too_many(self):
        head, echo = self.echoed(request("/api/redirect/9"))
        self.assertEqual(echo["path"], "/api/echo")
        self.fake.reset()
        self.assertEqual(self.send(request("/api/redirect/10")), ("error", "too many API redirects"))
        self.assertEqual(len(self.fake.log()), 10)

    def test_redirect_methods(self):
        cases = [
            ("302", "POST", "GET", False),
            ("301", "POST", "GET", False),
            ("303", "DELETE", "GET", False),
            ("303", "HEAD", "HEAD", None),
            ("307", "POST", "POST", True),
            ("308", "POST", "POST", True),
            ("302", "PUT", "PUT", True),
        ]
        frames = [frame(request("/api/redirect/1?status=" + status, method=method, hasBody=True,
                                headers=[["Content-Type", "text/plain"], ["Authorization", "Bearer t"]]), b"payload")
                  for status, method, _, _ in cases]
        results = self.batch(frames)
        log = [r for r in self.fake.log() if r["path"] == "/api/echo"]
        self.assertEqual(len(log), len(cases))
        for (status, method, sent_method, keeps_body), result, echo in zip(cases, results, log):
            with self.subTest(status=status, method=method):
                self.assertEqual(result[0], "ok", result)
                self.assertEqual(echo["method"], sent_method)
                if keeps_body is not None:
                    self.assertEqual(echo["hasBody"], keeps_body)
                    self.assertEqual(base64.b64decode(echo["body"]), b"payload" if keeps_body else b"")
                    self.assertEqual(header(echo["headers"], "content-type"), ["text/plain"] if keeps_body else [])
                self.assertEqual(header(echo["headers"], "authorization"), ["Bearer t"])
                self.assertEqual(header(echo["headers"], "origin"), ["shell://localhost"])

    def test_redirect_targets_outside_the_api_are_refused(self):
        cases = [("https://evil.example/api/x", "API redirect is not allowed"),
                 ("/api/../other", "API redirect is not allowed"),
                 ("http://[bad", "invalid API redirect")]
        frames = [frame(request("/api/redirect-to?location=" + urllib.parse.quote(location, safe="")))
                  for location, _ in cases]
        frames.append(frame(request("/api/redirect-to?status=302")))
        results = self.batch(frames)
        self.assertEqual(results[:3], [("error", text) for _, text in cases])
        self.assertEqual(results[3][1][0]["status"], 302)

    def test_a_cookie_set_by_a_redirect_goes_with_the_next_hop(self):
        _, echo = self.echoed(request("/api/redirect-to?location=%2Fapi%2Fecho&c=hop%3D1%3B%20Path%3D%2F"))
        self.assertEqual(header(echo["headers"], "cookie"), ["hop=1"])
        self.fake.reset()
        self.ok(request("/api/cookies?c=hop%3D%3B%20Max-Age%3D0%3B%20Path%3D%2F"))
        self.assertEqual([c["name"] for c in self.stored_cookies()], [])

    # -------------------------------------------------------------------------------
    # Session refresh.

    def expired_session(self):
        self.set_cookies([{"name": "session", "value": "stale", "domain": "127.0.0.1", "path": "/"}])

    def test_concurrent_requests_on_an_expired_session_share_one_refresh(self):
        self.expired_session()
        self.fake.configure(refresh_delay_ms=300)
        run = self.probe.script([self.script_line(request("/api/protected", rid="a")),
                                 self.script_line(request("/api/protected", rid="b")),
                                 self.script_line(request("/api/protected", rid="c")), "await"],
                                cookies=self.cookies)
        for n in (1, 2, 3):
            kind, value = run.answer(n)
            self.assertEqual(kind, "ok", value)
            head, body = read_reply(value)
            self.assertEqual((head["status"], body), (200, b'{"ok":true}'))
        self.assertEqual(self.fake.refreshes(), 1)
        refresh = [r for r in self.fake.log() if r["path"] == "/api/auth/refresh/"][0]
        self.assertEqual(refresh["method"], "POST")
        self.assertEqual(header(refresh["headers"], "origin"), ["shell://localhost"])
        self.assertEqual(header(refresh["headers"], "cookie"), ["session=stale"])
        self.assertEqual({c["name"]: c["value"] for c in self.stored_cookies()}, {"session": "fresh-1"})

    def test_refresh_outcomes(self):
        # A refresh that succeeds but does not cure the session gives the retry's 401.
        for mode, expected in [("refuse", ("ok", 401)), ("forbid", ("ok", 401)), ("hollow", ("ok", 401)),
                               ("fail", ("error", "session refresh failed")), ("no-content", ("ok", 401))]:
            with self.subTest(mode=mode):
                self.expired_session()
                self.fake.reset()
                self.fake.configure(refresh=mode)
                kind, value = self.send(request("/api/protected"))
                self.assertEqual((kind, value[0]["status"] if kind == "ok" else value), expected)
                self.assertEqual(self.fake.refreshes(), 1)

    def test_a_request_after_a_finished_refresh_starts_another(self):
        self.expired_session()
        self.fake.configure(refresh="fail")
        results = self.batch([frame(request("/api/protected")), frame(request("/api/protected"))])
        self.assertEqual(results, [("error", "session refresh failed")] * 2)
        self.assertEqual(self.fake.refreshes(), 2)

    def test_a_deadline_that_passes_during_anothers_refresh(self):
        # However the two requests meet the refresh (waiting for it at their start, or
        # after their own 401), it outlasts the second one's deadline: the fake holds it
        # until the second one has answered (a second one that waited for the refresh past
        # its deadline would wait until the bound of the run ends it).
        self.expired_session()
        self.fake.configure(refresh_held=True)

        script = self.probe.start_script([self.script_line(request("/api/protected", rid="a")),
                                          self.mark("/api/auth/refresh/"),
                                          self.script_line(request("/api/protected", rid="b", timeoutMs=400)), "await"],
                                         cookies=self.cookies, timeout=60)
        self.addCleanup(script.close)
        script.until({2})
        self.fake.release_refreshes()
        run = script.finish()
        self.assertEqual(run.answer(2), ("error", "API request timed out"))
        self.assertEqual(read_reply(run.answer(1)[1])[0]["status"], 200)
        self.assertEqual(self.fake.refreshes(), 1)

    def test_a_probe_that_ends_while_a_refresh_still_runs_exits_normally(self):
        # The request gives up on its deadline; the refresh goes on until the probe ends,
        # which stops the HTTP client before the run-time (send() checks the exit status).
        self.expired_session()
        self.fake.configure(refresh_delay_ms=30000)
        self.assertEqual(self.send(request("/api/protected", timeoutMs=2000)), ("error", "API request timed out"))
        self.assertEqual(self.fake.refreshes(), 1)

    def test_clearing_the_web_data_during_a_failing_refresh(self):
        self.expired_session()
        self.fake.configure(refresh="fail", refresh_delay_ms=5000)
        run = self.probe.script([self.script_line(request("/api/protected")), self.mark("/api/auth/refresh/"),
                                 "invoke desktop_clear_web_data {}", "await"], cookies=self.cookies)
        self.assertEqual(run.answer(1), ("error", "session changed during request"))

    def test_a_401_of_the_refresh_path_itself_starts_no_refresh(self):
        head, _ = self.ok(request("/api/auth/refresh/?x=1", method="POST"))
        self.assertEqual(head["status"], 200)
        self.fake.configure(refresh="refuse")
        head, _ = self.ok(request("/api/auth/refresh/", method="POST"))
        self.assertEqual(head["status"], 401)
        self.assertEqual(self.fake.refreshes(), 2)

    # -------------------------------------------------------------------------------
    # Cancelling.

    def test_a_cancel_by_id_ends_the_request(self):
        started = time.monotonic()
        run = self.probe.script([self.script_line(request("/api/stall", rid="slow")), self.mark("/api/stall"),
                                 'invoke desktop_api_cancel {"id":"slow"}', "await"], cookies=self.cookies)
        self.assertEqual(run.answer(1), ("error", "API request canceled"))
        self.assertEqual(run.answer(2), ("ok", None))
        self.assertLess(time.monotonic() - started, 20)

    def test_a_cancel_that_came_first_ends_the_request_of_that_id(self):
        run = self.probe.script(['invoke desktop_api_cancel {"id":"early"}', "await",
                                 self.script_line(request("/api/echo", rid="early")),
                                 self.script_line(request("/api/echo", rid="other")), "await"],
                                cookies=self.cookies)
        self.assertEqual(run.answer(2), ("error", "API request canceled"))
        self.assertEqual(run.answer(3)[0], "ok")
        self.assertEqual(len(self.fake.log()), 1)

    # -------------------------------------------------------------------------------
    # Streams.

    def stream(self, path, **request_keys):
        req = request(path, **request_keys)
        run = self.probe.invoke("desktop_api_stream", {"request": req, "channel": "__CHANNEL__:7"},
                                cookies=self.cookies)
        return run.result, [m for cid, m in run.channels if cid == 7]

    def test_a_stream_delivers_head_text_pieces_and_end(self):
        # "é" (c3 a9) is cut between two pieces.
        result, messages = self.stream("/api/stream?p=6869c3&p=a921&p=e282ac&delay=20", hasBody=True, timeoutMs=1)
        self.assertEqual(result, ("ok", None))
        self.assertEqual(messages[0]["type"], "head")
        self.assertEqual((messages[0]["status"], messages[0]["statusText"]), (200, "OK"))
        self.assertEqual(messages[1:], [{"type": "data", "text": "hi"}, {"type": "data", "text": "\u00e9!"},
                                        {"type": "data", "text": "\u20ac"}, {"type": "end"}])
        self.assertEqual(list(messages[0].keys()), ["type", "status", "statusText", "headers"])
        stream_request = [r for r in self.fake.log() if r["path"] == "/api/stream"][0]
        self.assertFalse(stream_request["hasBody"])

    def test_stream_bodies_that_are_empty_or_end_inside_a_character(self):
        for path, texts in [("/api/status/204", []), ("/api/stream?p=61e2", ["a"])]:
            with self.subTest(path=path):
                result, messages = self.stream(path)
                self.assertEqual(result, ("ok", None))
                self.assertEqual([m["type"] for m in messages], ["head"] + ["data"] * len(texts) + ["end"])
                self.assertEqual([m["text"] for m in messages if m["type"] == "data"], texts)

    def test_a_stream_after_a_cured_401_carries_the_retrys_head(self):
        self.expired_session()
        result, messages = self.stream("/api/protected")
        self.assertEqual(result, ("ok", None))
        self.assertEqual(messages[0]["status"], 200)
        self.assertEqual(self.fake.refreshes(), 1)

    def test_a_stream_ends_on_a_cancel_or_a_clearing_while_data_flows(self):
        pieces = "&".join(["p=61"] * 30)
        for step, text in [('invoke desktop_api_cancel {"id":"s"}', "API request canceled"),
                           ("invoke desktop_clear_web_data {}", "session changed during request")]:
            with self.subTest(step=step):
                req = request("/api/stream?delay=100&" + pieces, rid="s")
                run = self.probe.script(["invoke desktop_api_stream " +
                                         json.dumps({"request": req, "channel": "__CHANNEL__:3"}),
                                         "channels 2", step, "await"], cookies=self.cookies)
                self.assertEqual(run.answer(1), ("error", text))
                types = [m["type"] for _, m in run.channels]
                self.assertEqual(types[0], "head")
                self.assertIn("data", types)
                self.assertNotIn("end", types)

    def test_a_stream_that_is_not_utf8_fails(self):
        result, messages = self.stream("/api/stream?p=6f6b&p=61ff62&delay=20")
        self.assertEqual(result, ("error", "API stream is not UTF-8"))
        self.assertEqual([m["type"] for m in messages], ["head", "data"])
        self.assertEqual(messages[1]["text"], "ok")

    def test_a_stream_of_an_error_status_and_a_refused_stream(self):
        result, messages = self.stream("/api/status/500?body=boom")
        self.assertEqual(result, ("ok", None))
        self.assertEqual([m["type"] for m in messages], ["head", "data", "end"])
        self.assertEqual(messages[0]["status"], 500)
        result, messages = self.stream("/other")
        self.assertEqual((result, messages), (("error", "API URL is not allowed"), []))
        run = self.probe.invoke("desktop_api_stream", {"request": {"id": "x"}, "channel": "__CHANNEL__:1"})
        self.assertEqual(run.result, ("error", "invalid args `request` for command `desktop_api_stream`: "
                                               "missing field `url`"))

    # -------------------------------------------------------------------------------
    # Clearing the web data.

    def test_clearing_the_web_data_empties_the_store_and_ends_requests_under_way(self):
        self.set_cookies([{"name": "session", "value": "s", "domain": "127.0.0.1", "path": "/"}])
        run = self.probe.script([self.script_line(request("/api/slow?delay=5000&h=Set-Cookie:late%3D1")),
                                 self.mark("/api/slow"), "invoke desktop_clear_web_data {}", "await"],
                                cookies=self.cookies)
        self.assertEqual(run.answer(1), ("error", "session changed during request"))
        self.assertEqual(run.answer(2), ("ok", None))
        self.assertEqual(self.stored_cookies(), [])

    def test_clearing_without_a_main_window(self):
        run = self.probe.invoke("desktop_clear_web_data", {}, label="other")
        self.assertEqual(run.result, ("error", "no main webview window"))


if __name__ == "__main__":
    unittest.main()
