#!/usr/bin/env python3
"""The chat commands through korvo-probe, as the page calls them, against the fake daemon.

Every test gets its own HOME and XDG folders under a short /tmp path; the daemon's socket
is $XDG_RUNTIME_DIR/korvo/korvo.sock.
"""

import json
import os
import unittest

import fake_daemon
from korvo_probe import Home, Probe

CHAT = "67e55044-10b1-426f-9247-bb680e5fe0c8"
OTHER = "9d8f8a52-3b55-4c8e-a1a4-2f6a3c1e7b20"
MESSAGE = "0b5c1cda-8c55-4a8b-9b44-9f3c2a8a0d11"
REFUSED = "a response is still in progress for this chat; wait for it to finish or stop it first"
CLOSED = "the Korvo daemon closed the chat stream before it completed"


def answer(kind, data=None):
    a = {"result": kind}
    if data is not None:
        a["data"] = data
    return {"answer": a}


def started(local_session_id=None, chat="$chat_session_id"):
    data = {"chat_session_id": chat, "local_thread_id": "thread-1", "started_at": "2026-03-01T10:00:00Z"}
    if local_session_id:
        data["local_session_id"] = local_session_id
    return answer("chat_started", data)


def completed():
    return answer("chat_message_completed", {"chat_session_id": "$chat_session_id", "message_id": MESSAGE,
                                             "assistant_message": "done", "status": "completed",
                                             "completed_at": "2026-03-01T10:00:05Z"})


def send_args(chat=CHAT, message=MESSAGE, **more):
    args = {"chatSessionId": chat, "messageId": message, "content": "hello"}
    args.update(more)
    return args


def send_line(chat=CHAT, message=MESSAGE, content="hello"):
    return ('{"method":"chat_send","params":{"chat_session_id":"%s","message_id":"%s","content":%s}}\n'
            % (chat, message, json.dumps(content, ensure_ascii=False))).encode()


class ChatCommands(unittest.TestCase):
    def setUp(self):
        self.kit = Home()
        self.addCleanup(self.kit.close)
        self.socket = os.path.join(self.kit.runtime, "korvo", "korvo.sock")
        os.makedirs(os.path.dirname(self.socket))
        self.probe = Probe(self.kit)
        self.fake = None

    def tearDown(self):
        if self.fake:
            self.fake.stop()

    def serve(self, methods):
        self.fake = fake_daemon.FakeDaemon(self.socket, {"methods": methods}).start()

    def requests(self):
        return self.fake.requests if self.fake else []

    def script(self, steps, **options):
        return self.probe.script(steps, **options)

    @staticmethod
    def invoke(command, args):
        return "invoke %s %s" % (command, json.dumps(args))

    # ----------------------------------------------------------------------------------

    def test_an_error_answer_is_one_error_event_and_no_frame(self):
        self.serve({"chat_send": answer("error", {"code": 42, "message": "busy"})})
        # Upper-case and unhyphenated ids go to the daemon hyphenated and lower-case.
        run = self.probe.invoke("chat_send", send_args(CHAT.upper(), MESSAGE.replace("-", ""), content="héllo"),
                                wait_events=["chat://error"])
        self.assertEqual(run.result, ("ok", None))
        self.assertEqual(run.events, [("chat://error", {"chat_session_id": CHAT, "message": "daemon error 42: busy"})])
        self.assertEqual(list(run.events[0][1]), ["chat_session_id", "message"])
        self.assertEqual(self.requests(), [send_line(content="héllo")])

    def test_a_daemon_that_closes_after_two_answers(self):
        event = {"chat_session_id": "$chat_session_id", "bridge_seq": 7, "kind": "agent_message_delta",
                 "payload": {"delta": "Hel", "extra": [1, None]}}
        self.serve({"chat_send": {"stream": [started("s-1"), answer("chat_event", event)], "close": True}})
        run = self.probe.invoke("chat_send", send_args(), wait_events=["chat://error"])
        self.assertEqual(run.result, ("ok", None))
        frames = [payload for name, payload in run.events if name == "chat://frame"]
        self.assertEqual(frames, [
            {"result": "chat_started", "data": {"chat_session_id": CHAT, "local_thread_id": "thread-1",
                                                "local_session_id": "s-1", "started_at": "2026-03-01T10:00:00Z"}},
            {"result": "chat_event", "data": dict(event, chat_session_id=CHAT)},
        ])
        self.assertTrue(all(list(f) == ["result", "data"] for f in frames))
        self.assertEqual(run.events[2:], [("chat://error", {"chat_session_id": CHAT, "message": CLOSED})])

    def test_a_second_message_is_refused_until_the_chat_is_closed(self):
        self.serve({"chat_send": {"stream": [started()], "silent": True}, "chat_close": answer("ack")})
        second = "7f1d1c8e-0d1b-4c55-9a4e-3c2b1a0f9e88"
        third = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"
        # The send answers once its stream is started; its first frame shows the daemon has it.
        run = self.script([
            self.invoke("chat_send", send_args()), "await", "events 1",
            self.invoke("chat_send", send_args(message=second)),
            self.invoke("chat_warm", {"chatSessionId": CHAT}), "await",
            self.invoke("chat_close", {"chatSessionId": CHAT, "reason": "done"}), "await",
            self.invoke("chat_send", send_args(message=third)), "await", "events 2", "streams 1"])
        self.assertEqual([outcome for _, outcome in sorted(run.answers)],
                         [("ok", None), ("error", REFUSED), ("ok", None), ("ok", None), ("ok", None)])
        self.assertEqual(self.requests(), [
            send_line(),
            ('{"method":"chat_close","params":{"chat_session_id":"%s","reason":"done"}}\n' % CHAT).encode(),
            send_line(message=third)])
        # The closed stream stopped without an error event.
        self.assertEqual([name for name, _ in run.events], ["chat://frame", "chat://frame"])

    def test_a_cancelled_stream_goes_on_until_the_daemon_ends_it(self):
        self.serve({"chat_send": {"stream": [started(), dict(completed(), delay=1.5)]},
                    "chat_cancel": answer("ack")})
        later = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"
        run = self.script([
            self.invoke("chat_send", send_args()), "await", "events 1",
            self.invoke("chat_cancel", {"chatSessionId": CHAT, "reason": "user stop", "runner": None}), "await",
            self.invoke("chat_send", send_args(message="7f1d1c8e-0d1b-4c55-9a4e-3c2b1a0f9e88")), "await",
            # The daemon ends the stream with its last frame; the chat is free once it has ended.
            "events 2", "streams 0",
            self.invoke("chat_send", send_args(message=later)), "await", "events 3"])
        self.assertEqual([outcome for _, outcome in sorted(run.answers)],
                         [("ok", None), ("ok", None), ("error", REFUSED), ("ok", None)])
        self.assertEqual(self.requests()[:3], [
            send_line(),
            ('{"method":"chat_cancel","params":{"chat_session_id":"%s","reason":"user stop"}}\n' % CHAT).encode(),
            send_line(message=later)])
        results = [payload["result"] for name, payload in run.events if name == "chat://frame"]
        self.assertEqual(results[:3], ["chat_started", "chat_message_completed", "chat_started"])
        self.assertNotIn("chat://error", [name for name, _ in run.events])

    def test_arguments_and_request_lines(self):
        # chat_send and chat_warm answer before their stream has written its request: one
        # frame per stream shows the request reached the daemon before the probe ends.
        stream = {"stream": [started(), answer("ack")]}
        self.serve({"chat_send": stream, "chat_warm": stream, "chat_decide": answer("ack")})
        chats = ["%08x-0000-4000-8000-000000000000" % n for n in range(4)]
        bad = [
            ("chat_send", send_args(message="nope"),
             "invalid args `messageId` for command `chat_send`: UUID parsing failed: invalid character: expected an "
             "optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `n` at 1"),
            ("chat_send", {"chatSessionId": CHAT, "messageId": MESSAGE},
             "invalid args `content` for command `chat_send`: command chat_send missing required key content"),
            ("chat_send", send_args(mode="yolo"),
             "invalid args `mode` for command `chat_send`: unknown variant `yolo`, expected one of `ask`, "
             "`workspace`, `full_access`"),
            ("chat_warm", {"chatSessionId": 5},
             "invalid args `chatSessionId` for command `chat_warm`: invalid type: integer `5`, expected a formatted "
             "UUID string"),
            ("chat_decide", {"chatSessionId": CHAT, "localApprovalId": "a-1", "decision": "maybe"},
             "invalid args `decision` for command `chat_decide`: unknown variant `maybe`, expected one of `accept`, "
             "`decline`, `accept_for_session`"),
            ("chat_cancel", {"chatSessionId": CHAT, "reason": 3},
             "invalid args `reason` for command `chat_cancel`: invalid type: integer `3`, expected a string"),
        ]
        good = [
            ("chat_send", send_args(chats[0], runner="r1", cwd="", model="m", mode="full_access",
                                    localThreadId="t", localSessionId="")),
            ("chat_send", send_args(chats[1], cwd=None, mode={"workspace": None})),
            ("chat_warm", {"chatSessionId": "urn:uuid:" + chats[2].upper(), "mode": "ask", "localThreadId": "t"}),
            ("chat_decide", {"chatSessionId": "{%s}" % chats[3], "localApprovalId": "", "decision": "accept_for_session",
                             "runner": "r2"}),
        ]
        streams = len([c for c, _ in good if c != "chat_decide"])
        run = self.script([self.invoke(c, a) for c, a, _ in bad] + [self.invoke(c, a) for c, a in good] +
                          ["events %d" % streams])
        self.assertEqual([outcome for _, outcome in sorted(run.answers)],
                         [("error", text) for _, _, text in bad] + [("ok", None)] * len(good))
        self.assertEqual(sorted(self.requests()), sorted([
            ('{"method":"chat_send","params":{"chat_session_id":"%s","message_id":"%s","content":"hello",'
             '"runner":"r1","cwd":"","model":"m","mode":"full_access","local_thread_id":"t","local_session_id":""}}\n'
             % (chats[0], MESSAGE)).encode(),
            ('{"method":"chat_send","params":{"chat_session_id":"%s","message_id":"%s","content":"hello",'
             '"mode":"workspace"}}\n' % (chats[1], MESSAGE)).encode(),
            ('{"method":"chat_warm","params":{"chat_session_id":"%s","mode":"ask","local_thread_id":"t"}}\n'
             % chats[2]).encode(),
            ('{"method":"chat_decide","params":{"chat_session_id":"%s","local_approval_id":"",'
             '"decision":"accept_for_session","runner":"r2"}}\n' % chats[3]).encode(),
        ]))
        self.assertEqual(sorted(payload["result"] for name, payload in run.events if name == "chat://frame"),
                         ["chat_started"] * streams)
        self.assertNotIn("chat://error", [name for name, _ in run.events])

    def test_one_shot_answers(self):
        self.serve({"chat_cancel": [answer("ack"), answer("chat_closed", {"chat_session_id": CHAT,
                                                                          "closed_at": "2026-03-01T10:00:00Z"}),
                                    started(chat=CHAT), answer("error", {"code": -7, "message": "no such chat"}),
                                    {"close": True}, {"raw": "{}\n"}]})
        stop = {"chatSessionId": CHAT}
        steps = []
        for _ in range(6):
            steps += [self.invoke("chat_cancel", stop), "await"]
        run = self.script(steps)
        self.assertEqual([outcome for _, outcome in sorted(run.answers)], [
            ("ok", None), ("ok", None),
            ("error", 'unexpected response: ChatStarted { chat_session_id: 67e55044-10b1-426f-9247-bb680e5fe0c8, '
                      'local_thread_id: "thread-1", local_session_id: None, started_at: 2026-03-01T10:00:00Z }'),
            ("error", "daemon error -7: no such chat"),
            ("error", "chat request failed: daemon closed IPC at " + self.socket),
            ("error", "chat request failed: missing field `result` at line 1 column 2"),
        ])

    def test_a_failed_close_still_stops_the_local_stream(self):
        self.serve({"chat_send": {"stream": [started()], "silent": True}, "chat_close": {"close": True}})
        run = self.script([
            self.invoke("chat_send", send_args()), "await", "events 1",
            self.invoke("chat_close", {"chatSessionId": CHAT}), "await",
            self.invoke("chat_send", send_args()), "await", "events 2", "streams 1"])
        self.assertEqual([outcome for _, outcome in sorted(run.answers)], [
            ("ok", None), ("error", "chat request failed: daemon closed IPC at " + self.socket), ("ok", None)])
        self.assertEqual([name for name, _ in run.events], ["chat://frame", "chat://frame"])

    def test_no_daemon(self):
        reach = "connecting to the Korvo daemon: connecting to runner IPC at " + self.socket
        run = self.script([self.invoke("chat_close", {"chatSessionId": CHAT}),
                           self.invoke("chat_decide", {"chatSessionId": CHAT, "localApprovalId": "a",
                                                       "decision": "decline"}),
                           # After the close has answered: a close that fails still stops the chat's stream.
                           "await", self.invoke("chat_send", send_args())], wait_events=["chat://error"])
        self.assertEqual([outcome for _, outcome in sorted(run.answers)],
                         [("error", reach), ("error", reach), ("ok", None)])
        self.assertEqual(run.events, [("chat://error", {"chat_session_id": CHAT, "message": reach})])


if __name__ == "__main__":
    unittest.main()
