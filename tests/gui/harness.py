"""Runs korvo-desktop for a GUI test: its own HOME and XDG folders under a short /tmp
path, its own D-Bus session, and the control socket of test builds."""

import json
import os
import re
import signal
import socket
import subprocess
import time

from korvo_probe import Home


class DBusSession:
    """A private session bus, so that single-instance checks of parallel tests never meet."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class Korvo:
    def __init__(self, exe, env=None, args=(), control=True, prepare=None, on_bus=None):
        self.kit = Home(prefix="kg-")
        if prepare:
            # Files the program should find at its start, such as desktop handlers.
            prepare(self.kit)
        self.root = self.kit.root
        self.home = self.kit.home
        self.runtime = self.kit.runtime
        self.socket_path = os.path.join(self.root, "ctl.sock")
        self.bus = DBusSession()
        if on_bus:
            # Services the program should find on its session bus at its start.
            on_bus(self.bus.address)
        # Only what the program needs from outside: nothing of the caller's session leaks in.
        kit_env = self.kit.env()
        full_env = {name: kit_env[name] for name in Home.FOLDERS}
        full_env.update({
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": os.environ.get("DISPLAY", ":99"),
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        })
        # How WebKit paints, as the test run chose (tests/CMakeLists.txt).
        if "WEBKIT_SKIA_ENABLE_CPU_RENDERING" in os.environ:
            full_env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = os.environ["WEBKIT_SKIA_ENABLE_CPU_RENDERING"]
        if control:
            full_env["KORVO_TEST_CONTROL"] = self.socket_path
        full_env.update(env or {})
        # A later launch in the same session runs with the same environment.
        self.env = full_env
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        # A process group of its own, so that close() can wait for the web processes too.
        self.proc = subprocess.Popen([exe, *args], env=full_env, stdout=subprocess.DEVNULL, stderr=self._stderr,
                                     start_new_session=True)
        self.sock = None
        self.file = None

    def wait_control(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"korvo-desktop exited with {self.proc.returncode}: {self.stderr()}")
            if os.path.exists(self.socket_path):
                try:
                    self.sock = socket.socket(socket.AF_UNIX)
                    self.sock.connect(self.socket_path)
                    # An eval is limited to 20 s by the program; a reply that never comes fails the test.
                    self.sock.settimeout(60)
                    self.file = self.sock.makefile("rw")
                    return
                except OSError:
                    self.sock = None
            time.sleep(0.05)
        raise AssertionError("the control socket did not appear")

    def op(self, request):
        self.file.write(json.dumps(request) + "\n")
        self.file.flush()
        line = self.file.readline()
        if not line:
            raise AssertionError("the control socket closed")
        return json.loads(line)

    def eval(self, js):
        reply = self.op({"op": "eval", "js": js})
        if not reply.get("ok"):
            raise AssertionError(f"eval failed: {reply.get('error')}")
        return reply["value"]

    def invoke(self, command, args=None):
        """Invokes a command from the page; gives ("ok", value) or ("error", text)."""
        js = ("try { return ['ok', await window.__TESSEL__.core.invoke(%s, %s)]; }"
              " catch (e) { return ['error', String(e)]; }") % (json.dumps(command), json.dumps(args or {}))
        return tuple(self.eval(js))

    def stderr(self):
        """Everything written to the program's standard error, which WebKit's helper
        processes share."""
        self._stderr.flush()
        with open(self.stderr_path, "r", errors="replace") as f:
            return f.read()

    def own_stderr(self):
        """The program's standard error without the lines that another process marked as
        its own: what the program itself wrote."""
        return own_lines(self.stderr(), self.proc.pid)

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            try:
                if self.file:
                    self.op({"op": "quit"})
                self.proc.wait(timeout=15)
            except Exception:
                self.proc.send_signal(signal.SIGKILL)
                self.proc.wait()
        if self.file:
            self.file.close()
        if self.sock:
            self.sock.close()
        self._stderr.close()
        self.bus.close()
        # The web processes outlive the program for a moment and still write their caches
        # into the home; the folders go once they are gone.
        wait_group_gone(self.proc.pid)
        self.kit.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# GLib starts each line it logs with the name and id of the process that writes it:
# "(name:pid): Domain-LEVEL **: ..." or, without a domain, "** (name:pid): LEVEL **: ...".
GLIB_PREFIX = re.compile(r"^(?:\*\* )?\([^()]*:([0-9]+)\): ")


def own_lines(text, pid):
    """The lines of `text` but those that GLib wrote for a process other than `pid` (the
    web processes, say, when their bus connection closes): an exec keeps the id, and a line
    without the prefix counts as the program's."""
    def other(line):
        prefix = GLIB_PREFIX.match(line)
        return prefix is not None and int(prefix.group(1)) != pid
    return "".join(line for line in text.splitlines(keepends=True) if not other(line))


def wait_group_gone(group, timeout=10):
    """Waits until no process of the process group `group` is left, for `timeout` s at most
    (a process that hangs in its shutdown must not hang the caller)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.killpg(group, 0)
        except (ProcessLookupError, PermissionError):
            return
        time.sleep(0.05)


def wait_for(check, what, timeout=20):
    """Polls `check` until it gives a true value, which it returns; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def run_to_exit(exe, timeout=30, env=None):
    """Runs a program that is expected to end on its own; gives (status, stderr lines)."""
    with Korvo(exe, env=env, control=False) as k:
        status = k.wait_exit(timeout)
        return status, k.stderr().splitlines()
