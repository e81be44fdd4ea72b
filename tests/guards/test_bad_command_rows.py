#!/usr/bin/env python3
"""A command table's rows that do not fit their bodies fail to compile, each with the one
static assertion that says what does not fit and no error after it: the rows of
bad_command_rows.cpp, built by its own target (argument: the cmake program)."""

import os
import re
import subprocess
import sys
import unittest

# Each row's name, and the start of the one error it gives.
EXPECTED = {
    "text_answer": "a body's std::string is no answer",
    "more_keys": "the row has more keys than its body has parameters",
    "fewer_keys": "a body takes App, Runtime, Invoke or AppPaths before its keys",
    "key_kind": "a key's value does not convert to the body's parameter in its place",
    "result_type": "a body gives std::expected<T, std::string> or a task of one",
    "answers_itself": "a body that answers itself takes the call first",
    "key_by_reference": "a body that gives a task takes its keys by value",
    "task_on_main_thread": "a command that runs on the main thread gives no task",
    "no_json": "a body's value has no JSON form",
    "not_a_function": "a row's body is a function",
    "not_a_key": "a row's keys are keys of shell::key",
}

CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"


class BadCommandRows(unittest.TestCase):
    def test_each_row_fails_with_its_one_assertion(self):
        run = subprocess.run([CMAKE, "--build", os.environ["KORVO_BINARY_DIR"], "--target", "command_table_guard"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        self.assertNotEqual(run.returncode, 0, run.stdout)
        # g++ names the row whose instantiation it is in before each error.
        errors = {}
        row = None
        for line in run.stdout.splitlines():
            named = re.search(r'N = Name<\d+>\{"(\w+)"\}', line)
            if named:
                row = named.group(1)
            found = re.search(r"error: (?:static assertion failed: )?(.*)", line)
            if found:
                errors.setdefault(row, []).append(found.group(1))
        self.assertEqual(sorted(errors), sorted(EXPECTED), run.stdout)
        for name, start in EXPECTED.items():
            self.assertEqual(len(errors[name]), 1, errors[name])
            self.assertTrue(errors[name][0].startswith(start), (name, errors[name][0]))


if __name__ == "__main__":
    unittest.main()
