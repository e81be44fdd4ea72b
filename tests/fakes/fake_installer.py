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
import ssl
import subprocess
import sys
import threading

PATH = "/korvo-installer.sh"


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its key, in `folder`."""
    cert = os.path.join(folder, "installer-cert.pem")
    key = os.path.join(folder, "installer-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


class FakeInstaller:
    def __init__(self, folder, body):
        self.folder = folder
        self.body = body
        self.sha256 = hashlib.sha256(body).hexdigest()
        self.cert, self.key = make_certificate(folder)
        self.log = os.path.join(folder, "requests.log")
        self._server = None
        self._thread = None

    def start(self):
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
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

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    @property
    def url(self):
        return "https://127.0.0.1:%d%s" % (self._server.server_address[1], PATH)

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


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
