#!/usr/bin/env python3
"""The history commands through korvo-probe invoke: the real start-up and dispatcher, a
private HOME and XDG folders per test.
"""

import os
import sqlite3
import stat
import unittest
from concurrent.futures import ThreadPoolExecutor

import korvo_probe

BLANK = "a signed-in account is required"


class Probe(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        self.managed = os.path.join(self.kit.data, "com.velmora.korvo", "managed")
        self.chat = os.path.join(self.managed, "chat")
        self.accounts = os.path.join(self.managed, "accounts")
        self.probe = korvo_probe.Probe(self.kit)

    def invoke(self, command, args):
        return self.probe.invoke(command, args).result

    def ok(self, command, args):
        kind, value = self.invoke(command, args)
        self.assertEqual(kind, "ok", value)
        return value

    def session(self, account="abc"):
        return self.ok("chat_create_session",
                       {"account": account, "session": {"title": "t", "workspace": "ws1", "project": "main"}})

    def append(self, session_id, event, account="abc"):
        return self.invoke("chat_append_event", {"account": account, "sessionId": session_id, "event": event})

    def files(self):
        return self.kit.created()

    def test_folder_names_of_the_examples(self):
        for account, name in [("abc", "abc-e71fa2190541574b"), (" abc", "abc-044b3172fa13dc11"),
                              ("a.b+c", "abc-067427b5132cb6b2")]:
            path = self.ok("chat_working_dir", {"account": account, "workspace": "ws1", "project": "main"})
            self.assertEqual(path, os.path.join(self.chat, name, "workdirs", "ws1", "main"))
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o700)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.chat, name)).st_mode), 0o700)

    def test_fresh_database(self):
        self.assertEqual(self.ok("chat_list_sessions", {"account": "abc"}), [])
        db = os.path.join(self.chat, "abc-e71fa2190541574b", "history.db")
        self.assertEqual(stat.S_IMODE(os.stat(db).st_mode), 0o600)
        con = sqlite3.connect(db)
        try:
            self.assertEqual(con.execute("PRAGMA user_version").fetchone()[0], 1)
            self.assertEqual(con.execute("PRAGMA journal_mode").fetchone()[0], "wal")
        finally:
            con.close()

    def test_two_appends(self):
        s = self.session()
        self.assertEqual(s["created_at"], s["updated_at"])
        self.assertIsNone(s["engine_thread_id"])
        first = self.ok("chat_append_event", {"account": "abc", "sessionId": s["id"], "event": {"role": "user"}})
        second = self.ok("chat_append_event",
                         {"account": "abc", "sessionId": s["id"],
                          "event": {"role": "assistant", "content": "c", "tool_calls": "[]", "approval_decision": None}})
        self.assertEqual((first["seq"], second["seq"]), (1, 2))
        self.assertEqual(list(first), ["id", "session_id", "seq", "role", "content", "tool_calls",
                                       "approval_decision", "created_at"])
        self.assertEqual((first["content"], first["tool_calls"], second["tool_calls"]), ("", None, "[]"))
        stored = self.ok("chat_get_session", {"account": "abc", "sessionId": s["id"]})
        self.assertEqual(stored["updated_at"], second["created_at"])
        self.assertEqual(self.ok("chat_list_events", {"account": "abc", "sessionId": s["id"]}), [first, second])

    def test_eight_concurrent_appends(self):
        s = self.session()
        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda i: self.append(s["id"], {"role": "user", "content": str(i)}), range(8)))
        self.assertTrue(all(kind == "ok" for kind, _ in results), results)
        self.assertEqual(sorted(event["seq"] for _, event in results), list(range(1, 9)))
        events = self.ok("chat_list_events", {"account": "abc", "sessionId": s["id"]})
        self.assertEqual([e["seq"] for e in events], list(range(1, 9)))

    def test_edits(self):
        s = self.session()
        self.assertIsNone(self.ok("chat_rename_session", {"account": "abc", "sessionId": s["id"], "title": ""}))
        self.assertIsNone(self.ok("chat_set_thread_id", {"account": "abc", "sessionId": s["id"], "engineThreadId": "th"}))
        stored = self.ok("chat_list_sessions", {"account": "abc"})
        self.assertEqual((stored[0]["title"], stored[0]["engine_thread_id"]), ("", "th"))
        self.assertEqual(self.invoke("chat_rename_session", {"account": "abc", "sessionId": "x y", "title": "t"}),
                         ("error", "no chat session x y"))
        self.assertIsNone(self.ok("chat_delete_session", {"account": "abc", "sessionId": s["id"]}))
        self.assertIsNone(self.ok("chat_delete_session", {"account": "abc", "sessionId": s["id"]}))
        self.assertIsNone(self.ok("chat_get_session", {"account": "abc", "sessionId": s["id"]}))
        self.assertEqual(self.append(s["id"], {"role": "user"}), ("error", "no chat session " + s["id"]))

    def test_clear_history(self):
        s = self.session()
        self.append(s["id"], {"role": "user"})
        account_dir = os.path.join(self.accounts, "abc-e71fa2190541574b")
        os.makedirs(os.path.join(account_dir, "zirir-home", "profile"))
        with open(os.path.join(account_dir, "settings.json"), "w") as f:
            f.write("{}")
        self.assertIsNone(self.ok("chat_clear_history", {"account": "abc"}))
        self.assertFalse(os.path.exists(os.path.join(self.chat, "abc-e71fa2190541574b")))
        self.assertEqual(os.listdir(account_dir), ["settings.json"])
        self.assertIsNone(self.ok("chat_clear_history", {"account": "abc"}))

    def test_blank_account_creates_nothing(self):
        calls = {
            "chat_list_sessions": {}, "chat_clear_history": {}, "chat_get_session": {"sessionId": "s"},
            "chat_list_events": {"sessionId": "s"}, "chat_delete_session": {"sessionId": "s"},
            "chat_rename_session": {"sessionId": "s", "title": "t"},
            "chat_set_thread_id": {"sessionId": "s", "engineThreadId": "t"},
            "chat_create_session": {"session": {"workspace": "w", "project": "p"}},
            "chat_append_event": {"sessionId": "s", "event": {"role": "user"}},
            "chat_working_dir": {"workspace": "w", "project": "p"},
        }
        for command, args in calls.items():
            for blank in ["", " ", "\t\n"]:
                self.assertEqual(self.invoke(command, dict(account=blank, **args)), ("error", BLANK), command)
        self.assertEqual(self.files(), [])

    def test_bad_arguments_and_names(self):
        s = self.session()
        cases = [
            ("chat_append_event", {"account": "abc", "sessionId": s["id"], "event": {"content": "c"}},
             "invalid args `event` for command `chat_append_event`: missing field `role`"),
            ("chat_append_event", {"account": "abc", "sessionId": s["id"], "event": {"role": "u", "tool_calls": []}},
             "invalid args `event` for command `chat_append_event`: invalid type: sequence, expected a string"),
            ("chat_append_event", {"account": "abc", "sessionId": s["id"], "event": {"role": "u", "content": None}},
             "invalid args `event` for command `chat_append_event`: invalid type: null, expected a string"),
            ("chat_append_event", {"account": "abc", "sessionId": s["id"], "event": 5},
             "invalid args `event` for command `chat_append_event`: invalid type: integer `5`, expected struct NewChatEvent"),
            ("chat_append_event", {"account": "abc", "sessionId": s["id"], "event": ["u"]},
             "invalid args `event` for command `chat_append_event`: invalid length 2, expected struct NewChatEvent with 4 elements"),
            ("chat_create_session", {"account": "abc", "session": []},
             "invalid args `session` for command `chat_create_session`: invalid type: sequence, expected struct NewChatSession"),
            ("chat_set_thread_id", {"account": "abc", "sessionId": s["id"], "engineThreadId": None},
             "invalid args `engineThreadId` for command `chat_set_thread_id`: invalid type: null, expected a string"),
            ("chat_list_events", {"account": "abc"},
             "invalid args `sessionId` for command `chat_list_events`: command chat_list_events missing required key sessionId"),
            ("chat_create_session", {"account": "abc", "session": {}}, 'invalid path component ""'),
            ("chat_create_session", {"account": "abc", "session": {"workspace": "..", "project": "a b"}},
             'invalid path component ".."'),
            ("chat_working_dir", {"account": "abc", "workspace": "ws", "project": "a/b"}, 'invalid path component "a/b"'),
        ]
        for command, args, text in cases:
            self.assertEqual(self.invoke(command, args), ("error", text))
        events = self.ok("chat_list_events", {"account": "abc", "sessionId": s["id"]})
        self.assertEqual(events, [])
        self.assertEqual(os.listdir(os.path.join(self.chat, "abc-e71fa2190541574b", "workdirs")), ["ws1"])

    def test_plain_file_where_a_folder_belongs(self):
        os.makedirs(self.chat)
        folder = os.path.join(self.chat, "abc-e71fa2190541574b")
        with open(folder, "w") as f:
            f.write("x")
        self.assertEqual(self.invoke("chat_list_sessions", {"account": "abc"}),
                         ("error", "creating " + folder + ": File exists (os error 17)"))
        self.assertEqual(self.invoke("chat_clear_history", {"account": "abc"}),
                         ("error", "removing chat history " + folder + ": Not a directory (os error 20)"))


if __name__ == "__main__":
    unittest.main()
