#!/usr/bin/env python3
"""A stand-in for the host that serves the tool's installer script, over HTTPS.

Its certificate is made when it starts (with the openssl program) for 127.0.0.1; a client
trusts it through the certificate file, e.g. curl with CURL_CA_BUNDLE=<cert>. It serves the
given body at /korvo-installer.sh and 404 everywhere else, and counts the downloads.

Run it as a program:
    fake_installer.py --dir DIR --body FILE
It makes its certificate in DIR and prints one line once it listens,
    ready <url> <sha256 of the body> <certificate file>
then serves until it is killed. Each request's path is appended to DIR/requests.log.

Or from Python: FakeInstaller(dir, body).start() ... .stop(), with .url, .sha256, .cert.
"""

import argparse
import hashlib
import http.server
import os
import subprocess
import sys
import threading

from loopback_server import LoopbackServer

PATH = "/korvo-installer.sh"


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its key, in `folder`."""
    cert = os.path.join(folder, "installer-cert.pem")
    key = os.path.join(folder, "installer-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        fake = self.server.fake
        with open(fake.log, "a") as f:
            f.write(self.path + "\n")
        if self.path != PATH:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/x-shellscript")
        self.send_header("Content-Length", str(len(fake.body)))
        self.end_headers()
        self.wfile.write(fake.body)

    def log_message(self, *args):
        pass


class FakeInstaller(LoopbackServer):
    def __init__(self, folder, body):
        self.folder = folder
        self.body = body
        self.sha256 = hashlib.sha256(body).hexdigest()
        self.cert, self.key = make_certificate(folder)
        self.log = os.path.join(folder, "requests.log")
        super().__init__(Handler, tls=(self.cert, self.key))
        self.server.fake = self

    @property
    def url(self):
        return "https://127.0.0.1:%d%s" % (self.port, PATH)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--body", required=True)
    args = parser.parse_args()
    with open(args.body, "rb") as f:
        body = f.read()
    fake = FakeInstaller(args.dir, body).start()
    print("ready %s %s %s" % (fake.url, fake.sha256, fake.cert), flush=True)
    threading.Event().wait()

if __name__ == "__main__":
    sys.exit(main())
