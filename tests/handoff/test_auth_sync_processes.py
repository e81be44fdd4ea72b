#!/usr/bin/env python3
"""The auth-sync record written by two processes at once (two korvo-probe runs that share
one HOME, as a second instance or a tool would) while a reader keeps reading the file:
every read sees one whole record, never an empty or half-written file, and no record set
by one process is lost to a fresh sign-in marked by the other. And another process that
holds the record's lock file: the changes queued behind it share one wait, and a change
that comes after they have gone waits its own.
"""

import concurrent.futures
import fcntl
import json
import os
import subprocess
import tempfile
import unittest

import korvo_probe

WRITES = 1000  # per process
FILLER = 1024


class TwoWriters(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        self.probe = korvo_probe.Probe(self.kit)
        self.folder = os.path.join(self.kit.data, "com.velmora.korvo", "managed", "sync")
        self.file = os.path.join(self.folder, "auth-sync.json")

    def writer(self, name):
        """A probe that sets the record WRITES times, each invoke started without waiting."""
        lines = []
        for i in range(WRITES):
            record = {"own_event": {"kind": name, "account": None, "at": "%s-%d-%s" % (name, i, "x" * FILLER)}}
            lines.append("invoke auth_sync_set " + json.dumps({"record": record}))
        lines.append("await")
        fd, script = tempfile.mkstemp(prefix="script-", suffix=".txt", dir=self.kit.root)
        with os.fdopen(fd, "w") as f:
            f.write("\n".join(lines) + "\n")
        return subprocess.Popen([self.probe.exe, "script", script], env=self.probe.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def test_a_reader_sees_whole_records_only(self):
        self.assertEqual(self.probe.invoke("auth_sync_set", {"record": {}}).result, ("ok", None))
        writers = [self.writer("a"), self.writer("b")]
        reads, bad = 0, []
        while any(w.poll() is None for w in writers):
            with open(self.file, "rb") as f:
                text = f.read()
            reads += 1
            try:
                record = json.loads(text)
                self.assertIn("own_event", record)
            except (ValueError, AssertionError):
                bad.append(text[:80])
        runs = [korvo_probe.parse_output(*w.communicate(timeout=120), w.returncode) for w in writers]
        self.assertGreater(reads, 0)
        self.assertFalse(bad, "%d of %d reads were not one whole record, such as %r" % (len(bad), reads, bad[:3]))
        for run in runs:
            self.assertEqual(len(run.answers), WRITES)
            self.assertEqual({outcome for _, outcome in run.answers}, {("ok", None)})
        self.assertEqual(sorted(os.listdir(self.folder)), ["auth-sync.json", "auth-sync.json.lock"])

    def test_a_mark_loses_no_record_set_meanwhile(self):
        # A mark keeps what it read; one that read before a set of the other process and
        # wrote after it would bring back the record that the set replaced.
        sets = 100
        setter = []
        for seq in range(1, sets + 1):
            setter += ["invoke auth_sync_set " + json.dumps({"record": {"last_seen_seq": seq}}), "await",
                       "invoke auth_sync_get {}", "await"]
        marker = ["invoke auth_sync_mark_sign_in {}"] * 400 + ["await"]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = list(pool.map(self.probe.script, [setter, marker]))
        self.assertEqual({outcome[0] for _, outcome in runs[1].answers}, {"ok"})
        seen = [outcome[1]["last_seen_seq"] for n, outcome in runs[0].answers if n % 2 == 0]
        self.assertEqual(seen, list(range(1, sets + 1)))


class AnotherHolder(unittest.TestCase):
    def setUp(self):
        self.kit = korvo_probe.Home()
        self.addCleanup(self.kit.close)
        self.probe = korvo_probe.Probe(self.kit)
        folder = os.path.join(self.kit.data, "com.velmora.korvo", "managed", "sync")
        os.makedirs(folder)
        self.file = os.path.join(folder, "auth-sync.json")
        self.lock_file = self.file + ".lock"

    def test_a_change_after_a_wait_ran_out_waits_its_own(self):
        held = os.open(self.lock_file, os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(lambda: held is None or os.close(held))
        fcntl.flock(held, fcntl.LOCK_EX)
        go = os.path.join(self.kit.root, "go")
        steps = ["invoke auth_sync_set " + json.dumps({"record": {"last_seen_seq": n}}) for n in range(1, 9)]
        steps += ["await", "file " + go,
                  "invoke auth_sync_set " + json.dumps({"record": {"last_seen_seq": 9}}),
                  "invoke auth_sync_get {}", "await"]
        script = self.probe.start_script(steps)
        self.addCleanup(script.close)
        # The eight queued behind the holder give up together, once its wait has run out.
        answers = script.until(range(1, 9))
        refused = ("error", "locking %s: another process holds it" % self.lock_file)
        self.assertEqual([answers[n] for n in range(1, 9)], [refused] * 8)
        # The holder still holds the file when the next change comes: it waits anew, where
        # one that gave up at once would answer before the read after it.
        open(go, "w").close()
        self.assertEqual(sorted(script.until({10})), list(range(1, 9)) + [10])
        os.close(held)
        held = None
        run = script.finish()
        self.assertEqual(run.answer(9), ("ok", None))
        with open(self.file) as f:
            self.assertEqual(json.load(f)["last_seen_seq"], 9)


if __name__ == "__main__":
    unittest.main()
