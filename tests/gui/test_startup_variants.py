"""The program with other build settings (given through the override of test builds): every
failed start ends with its exact text and status."""

import os
import unittest

from harness import Korvo, run_to_exit
from korvo_probe import settings

EXE = os.path.join(os.environ["KORVO_BIN_DIR"], "korvo-desktop")


class FailedStarts(unittest.TestCase):
    def test_an_api_base_that_does_not_parse(self):
        status, lines = run_to_exit(EXE, env=settings(VITE_API_BASE_URL="not a url"))
        self.assertEqual(status, 1)
        self.assertEqual(lines[0], "Korvo: mode=bundled server target not a url (oss-sha " + lines[0][-41:])
        self.assertTrue(lines[1].startswith("Error: "), lines)
        self.assertEqual(len(lines), 2, lines)

    def test_a_refresh_url_outside_the_api_rule(self):
        status, lines = run_to_exit(EXE, env=settings(VITE_API_BASE_URL="ftp://files.korvo.example"))
        self.assertEqual(status, 1)
        self.assertEqual(lines[-1], 'Error: "session refresh path is not an API path: /api/auth/refresh/"')

    def test_a_context_that_fails_to_build_stops_with_101(self):
        status, lines = run_to_exit(EXE, env=settings(KORVO_TEST_BAD_VERSION="0.3"))
        self.assertEqual(status, 101)
        self.assertEqual(lines[-1], "the generated Tessel `Context` panicked during creation")

    def test_a_connect_source_that_reaches_the_api(self):
        status, lines = run_to_exit(
            EXE, env=settings(KORVO_DESKTOP_CSP_CONNECT_SRC="https://cdn.example https://api.korvo.example/api/x"))
        self.assertEqual(status, 1)
        self.assertEqual(lines[-1], 'Error: "KORVO_DESKTOP_CSP_CONNECT_SRC: \\"https://api.korvo.example/api/x\\" '
                                    'would let the page reach the API directly (API origin https://api.korvo.example)"')


class PageBase(unittest.TestCase):
    def test_another_origin_warns_once_and_runs(self):
        with Korvo(EXE, env=settings(KORVO_PAGE_API_BASE="https://staging.korvo.example/v2")) as k:
            k.wait_control()
            lines = k.stderr().splitlines()
            warnings = [l for l in lines if l.startswith("Korvo: WARNING")]
            self.assertEqual(warnings, [
                "Korvo: WARNING the bundled SPA was built against API base https://staging.korvo.example/v2 but "
                "this binary's native transport serves https://api.korvo.example \u2014 API requests will bypass it "
                "and go out without session cookies (401s). Rebuild both with the same VITE_API_BASE_URL (KORVO_URL "
                "only sets the sign-in target)."])
            self.assertEqual(lines[1], warnings[0])
            self.assertEqual(k.eval("return location.href"), "shell://localhost/index.html")

    def test_the_default_port_and_another_path_are_the_same_origin(self):
        with Korvo(EXE, env=settings(KORVO_PAGE_API_BASE="https://api.korvo.example:443/other")) as k:
            k.wait_control()
            self.assertNotIn("Korvo: WARNING", k.stderr())


if __name__ == "__main__":
    unittest.main()
