#!/usr/bin/env python3
"""The layer check reads its table from the modules' CMake lines: a private header, a module
not linked and a circle are each refused; what the table allows passes."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "tools" / "check-layers.py"


def tree(root, modules, files):
    for folder, line in modules.items():
        (root / "src" / folder).mkdir(parents=True, exist_ok=True)
        (root / "src" / folder / "CMakeLists.txt").write_text(line + "\n")
    for path, text in files.items():
        (root / "src" / path).write_text(text)


def check(modules, files):
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        tree(root, modules, files)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return run.returncode, run.stdout


MODULES = {
    "low": "korvo_module(korvo_low ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC_HEADERS low.hpp)",
    "high": "korvo_module(korvo_high ${CMAKE_CURRENT_SOURCE_DIR} DEPS korvo_low PUBLIC_HEADERS high.hpp)",
    "side": "korvo_module(korvo_side ${CMAKE_CURRENT_SOURCE_DIR} PUBLIC_HEADERS *.hpp)",
}
HEADERS = {"low/low.hpp": "", "low/inner.hpp": "", "high/high.hpp": "", "side/side.hpp": ""}


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        cases = [
            ('#include "low/low.hpp"\n#include "high/high.hpp"\n', 0, ""),
            ('#include "low/inner.hpp"\n', 1, "low/inner.hpp is private to low"),
            ('#include "side/side.hpp"\n', 1, "high may not include side/side.hpp"),
        ]
        for text, code, said in cases:
            with self.subTest(text=text):
                got, out = check(MODULES, {**HEADERS, "high/a.cpp": text})
                self.assertEqual(got, code, out)
                self.assertIn(said, out)
        # Upwards is refused too.
        got, out = check(MODULES, {**HEADERS, "low/a.cpp": '#include "high/high.hpp"\n'})
        self.assertEqual(got, 1)
        self.assertIn("low may not include high/high.hpp", out)

    def test_a_circle_is_refused(self):
        modules = dict(MODULES)
        modules["low"] = "korvo_module(korvo_low ${CMAKE_CURRENT_SOURCE_DIR} DEPS korvo_high PUBLIC_HEADERS low.hpp)"
        got, out = check(modules, HEADERS)
        self.assertEqual(got, 1)
        self.assertIn("its dependencies lead back to it", out)


if __name__ == "__main__":
    unittest.main()
