#!/usr/bin/env python3
"""A chat stream in the real window outlives a reload of the page: the new document,
once it listens again, gets the rest of the frames, in order, and no error."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["KORVO_SOURCE_DIR"], "tests", "gui"))
import fake_daemon  # noqa: E402
from harness import Korvo, wait_for  # noqa: E402

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")
CHAT = "67e55044-10b1-426f-9247-bb680e5fe0c8"
MESSAGE = "0b5c1cda-8c55-4a8b-9b44-9f3c2a8a0d11"

LISTEN = """
window.seen = [];
window.ended = new Promise((resolve) => {
  window.__TESSEL__.event.listen('chat://error', (e) => { window.seen.push(['error', e.payload.message]); resolve(); });
  window.__TESSEL__.event.listen('chat://frame', (e) => {
    const f = e.payload;
    window.seen.push([f.result, f.data.bridge_seq ?? null]);
    if (f.result === 'chat_message_completed') resolve();
  });
});
"""


class ChatReload(unittest.TestCase):
    def test_a_stream_goes_on_across_a_reload(self):
        event = {"result": "chat_event", "data": {"chat_session_id": "$chat_session_id", "bridge_seq": "$seq",
                                                  "kind": "delta", "payload": {}}}
        done = {"result": "chat_message_completed", "data": {"chat_session_id": "$chat_session_id",
                                                             "message_id": MESSAGE, "status": "completed",
                                                             "completed_at": "2026-03-01T10:00:05Z"}}
        steps = [{"answer": event, "delay": 0.1} for _ in range(40)] + [{"answer": done}]
        with Korvo(EXE) as k:
            k.wait_control()
            socket = os.path.join(k.runtime, "korvo", "korvo.sock")
            os.makedirs(os.path.dirname(socket), exist_ok=True)
            with fake_daemon.FakeDaemon(socket, {"methods": {"chat_send": {"stream": steps}}}):
                k.eval(LISTEN + "await window.__TESSEL__.core.invoke('chat_send', %s);"
                       % json.dumps({"chatSessionId": CHAT, "messageId": MESSAGE, "content": "hi"}))
                before = k.eval("while (window.seen.length < 3) await new Promise((r) => setTimeout(r, 20));"
                                "return window.seen;")
                k.eval("window.old_document = true; setTimeout(() => location.reload(), 0);")

                def reloaded():
                    try:
                        return k.eval("return !!window.__TESSEL__ && !window.old_document;")
                    except AssertionError:
                        return False  # the document went while the call ran

                wait_for(reloaded, "the reloaded page", 30)
                after = k.eval(LISTEN + "await window.ended; return window.seen;")
        self.assertEqual(after[-1], ["chat_message_completed", None])
        seqs = [seq for kind, seq in after[:-1]]
        self.assertEqual([kind for kind, _ in after[:-1]], ["chat_event"] * len(seqs))
        self.assertTrue(seqs, after)
        self.assertGreater(seqs[0], before[-1][1])
        self.assertEqual(seqs, list(range(seqs[0], 41)))


if __name__ == "__main__":
    unittest.main()
