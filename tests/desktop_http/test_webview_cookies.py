#!/usr/bin/env python3
"""The API transport in the real program: the page's requests keep their session in
WebKit's own cookie store. A cookie that an answer sets goes with the next request, a
cookie it expires is gone from the next one, and clearing the web data empties the store;
the page's scripts never see a session cookie.

The test starts the fake on a free loopback port and hands the program its address as the
API base (the build-settings override of test builds).
"""

import json
import os
import time
import unittest

import korvo_probe
from fake_api import FakeApi
from harness import Korvo

# The page's call of the API at the base given in `base`.
API = """
async function api(path, method) {
  const json = new TextEncoder().encode(JSON.stringify({id: 'gui', url: base + path, method: method || 'GET'}));
  const frame = new Uint8Array(4 + json.length);
  new DataView(frame.buffer).setUint32(0, json.length);
  frame.set(json, 4);
  const reply = new Uint8Array(await window.__TESSEL__.core.invoke('desktop_api_request', frame));
  const m = new DataView(reply.buffer).getUint32(0);
  const head = JSON.parse(new TextDecoder().decode(reply.slice(4, 4 + m)));
  return [head, new TextDecoder().decode(reply.slice(4 + m))];
}
"""


class WebviewCookies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = FakeApi().start()
        cls.k = Korvo(korvo_probe.program("KORVO_API_DESKTOP"), env=korvo_probe.api_settings(cls.fake.base))
        cls.k.wait_control()

    @classmethod
    def tearDownClass(cls):
        cls.k.close()
        cls.fake.stop()

    def api(self, path, method="GET"):
        return self.k.eval("const base = %s;" % json.dumps(self.fake.base) + API +
                           "return await api(%s, %s);" % (json.dumps(path), json.dumps(method)))

    def sent_cookie(self):
        head, body = self.api("/api/echo")
        self.assertEqual(head["status"], 200)
        return [v for k, v in json.loads(body)["headers"] if k.lower() == "cookie"]

    def cookie_names(self):
        sent = self.sent_cookie()
        return sorted(pair.split("=")[0] for pair in sent[0].split("; ")) if sent else []

    def test_every_request_sends_what_the_store_holds_at_that_moment(self):
        self.assertEqual(self.k.invoke("desktop_clear_web_data"), ("ok", None))
        try:
            self.api("/api/cookies?c=kept%3D1%3B%20Path%3D%2F&c=gone%3D1%3B%20Path%3D%2F")
            self.assertEqual(self.cookie_names(), ["gone", "kept"])

            # Between two requests: one deleted by an answer, one that expires on its own.
            self.api("/api/cookies?c=gone%3D%3B%20Max-Age%3D0%3B%20Path%3D%2F")
            self.api("/api/cookies?c=brief%3D1%3B%20Max-Age%3D2%3B%20Path%3D%2F")
            until = time.time() + 2
            names = self.cookie_names()
            self.assertNotIn("gone", names)
            self.assertIn("kept", names)
            # The clock at the time of sending decides: once the expiry has passed, the
            # next request goes without it.
            while time.time() <= until + 1:
                time.sleep(0.05)
            self.assertEqual(self.cookie_names(), ["kept"])
        finally:
            self.assertEqual(self.k.invoke("desktop_clear_web_data"), ("ok", None))

    def test_the_session_lives_in_the_webviews_store(self):
        head, _ = self.api("/api/cookies?c=sid%3Dabc%3B%20Path%3D%2F%3B%20HttpOnly&c=theme%3Ddark%3B%20Path%3D%2Fapi")
        self.assertNotIn("set-cookie", [k for k, _ in head["headers"]])
        self.assertEqual(self.sent_cookie(), ["theme=dark; sid=abc"])
        self.assertEqual(self.k.eval("return document.cookie;"), "")

        self.api("/api/cookies?c=theme%3D%3B%20Max-Age%3D0%3B%20Path%3D%2Fapi")
        self.assertEqual(self.sent_cookie(), ["sid=abc"])

        self.assertEqual(self.k.invoke("desktop_clear_web_data"), ("ok", None))
        self.assertEqual(self.sent_cookie(), [])


if __name__ == "__main__":
    unittest.main()
