"""Builds with other settings: every failed start ends with its exact text and status."""

import os
import unittest

from harness import Korvo, run_to_exit

VARIANTS = os.environ["KORVO_VARIANT_DIR"]


def exe(name):
    return os.path.join(VARIANTS, name)


class FailedStarts(unittest.TestCase):
    def test_an_api_base_that_does_not_parse(self):
        status, lines = run_to_exit(exe("korvo-desktop-bad-base"))
        self.assertEqual(status, 1)
        self.assertEqual(lines[0], "Korvo: mode=bundled server target not a url (oss-sha " + lines[0][-41:])
        self.assertTrue(lines[1].startswith("Error: "), lines)
        self.assertEqual(len(lines), 2, lines)

    def test_a_refresh_url_outside_the_api_rule(self):
        status, lines = run_to_exit(exe("korvo-desktop-ftp-base"))
        self.assertEqual(status, 1)
        self.assertEqual(lines[-1], 'Error: "session refresh path is not an API path: /api/auth/refresh/"')

    def test_a_context_that_fails_to_build_stops_with_101(self):
        status, lines = run_to_exit(exe("korvo-desktop-bad-version"))
        self.assertEqual(status, 101)
        self.assertEqual(lines[-1], "the generated Tessel `Context` panicked during creation")

    def test_a_connect_source_that_reaches_the_api(self):
        status, lines = run_to_exit(exe("korvo-desktop-api-connect-src"))
        self.assertEqual(status, 1)
        self.assertEqual(lines[-1], 'Error: "KORVO_DESKTOP_CSP_CONNECT_SRC: \\"https://api.korvo.example/api/x\\" '
                                    'would let the page reach the API directly (API origin https://api.korvo.example)"')


class PageBase(unittest.TestCase):
    def test_another_origin_warns_once_and_runs(self):
        with Korvo(exe("korvo-desktop-other-page")) as k:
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
        with Korvo(exe("korvo-desktop-default-port-page")) as k:
            k.wait_control()
            self.assertNotIn("Korvo: WARNING", k.stderr())


if __name__ == "__main__":
    unittest.main()
