#!/usr/bin/env python3
"""A chat stream in the real window outlives a reload of the page: the new document,
once it listens again, gets the rest of the frames, in order, and no error."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["KORVO_SOURCE_DIR"], "tests", "gui"))
import fake_daemon  # noqa: E402
from harness import Korvo  # noqa: E402

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")
CHAT = "67e55044-10b1-426f-9247-bb680e5fe0c8"
MESSAGE = "0b5c1cda-8c55-4a8b-9b44-9f3c2a8a0d11"

LISTEN = """
window.seen = [];
let listening;
window.ended = new Promise((resolve) => {
  listening = Promise.all([
    window.__TESSEL__.event.listen('chat://error', (e) => { window.seen.push(['error', e.payload.message]); resolve(); }),
    window.__TESSEL__.event.listen('chat://frame', (e) => {
      const f = e.payload;
      window.seen.push([f.result, f.data.bridge_seq ?? null]);
      if (f.result === 'chat_message_completed') resolve();
    }),
  ]);
});
await listening;
"""


class ChatReload(unittest.TestCase):
    def test_a_stream_goes_on_across_a_reload(self):
        event = {"result": "chat_event", "data": {"chat_session_id": "$chat_session_id", "bridge_seq": "$seq",
                                                  "kind": "delta", "payload": {}}}
        done = {"result": "chat_message_completed", "data": {"chat_session_id": "$chat_session_id",
                                                             "message_id": MESSAGE, "status": "completed",
                                                             "completed_at": "2026-03-01T10:00:05Z"}}
        # Frames go on while the page reloads; the rest waits until the new document listens.
        steps = ([{"answer": event, "delay": 0.05} for _ in range(20)] + [{"gate": "listening"}]
                 + [{"answer": event} for _ in range(20)] + [{"answer": done}])
        with Korvo(EXE) as k:
            k.wait_control()
            socket = os.path.join(k.runtime, "korvo", "korvo.sock")
            os.makedirs(os.path.dirname(socket), exist_ok=True)
            with fake_daemon.FakeDaemon(socket, {"methods": {"chat_send": {"stream": steps}}}) as daemon:
                k.eval(LISTEN + "await window.__TESSEL__.core.invoke('chat_send', %s);"
                       % json.dumps({"chatSessionId": CHAT, "messageId": MESSAGE, "content": "hi"}))
                before = k.eval("while (window.seen.length < 3) await new Promise((r) => setTimeout(r, 20));"
                                "return window.seen;")
                k.eval("window.old_document = true;")
                # The reply comes once the new document has loaded: no script meets the old
                # one on its way out.
                self.assertEqual(k.op({"op": "reload"}), {"ok": True})
                self.assertIs(k.eval("return !!window.__TESSEL__ && !window.old_document;"), True)
                k.eval(LISTEN)
                daemon.open_gate("listening")
                after = k.eval("await window.ended; return window.seen;")
        self.assertEqual(after[-1], ["chat_message_completed", None])
        seqs = [seq for kind, seq in after[:-1]]
        self.assertEqual([kind for kind, _ in after[:-1]], ["chat_event"] * len(seqs))
        self.assertTrue(seqs, after)
        self.assertGreater(seqs[0], before[-1][1])
        # Everything after the gate at least, in order and whole.
        self.assertLessEqual(seqs[0], 21)
        self.assertEqual(seqs, list(range(seqs[0], 41)))


if __name__ == "__main__":
    unittest.main()
