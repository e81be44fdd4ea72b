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
