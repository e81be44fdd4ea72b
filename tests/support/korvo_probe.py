"""The Python side of the test kit: a private HOME with its XDG folders, and korvo-probe
run in it with its output lines read.

    from korvo_probe import Home, Probe

    with Home() as home:              # in a unittest setUp: home = Home(); self.addCleanup(home.close)
        probe = Probe(home)
        run = probe.invoke("plugin:app|version")
        run.result                      # ("ok", "0.3.5")
        probe.invoke("x", bytes_file=path).result
        probe.script(["invoke a {}", "invoke b {}", "await"]).answers

The probe program is the one CMake names in KORVO_PROBE. Each run checks the contract of
the probe's last line: "ok <json>" with exit status 0, or "error <text>" with status 1;
anything else fails the test with the whole output.
"""

import json
import os
import shutil
import subprocess
import tempfile
import threading

__all__ = ["Home", "Probe", "Run", "ProbeFailure", "parse_output", "program", "settings", "api_settings",
           "UNPRIVILEGED"]

# A prefix that runs the probe so that file modes bind it, also when the tests run as root.
UNPRIVILEGED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unprivileged.sh")


def program(name):
    """A program or file that CMake hands the tests in the environment variable `name`."""
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set; run the test through ctest or set it by hand" % name)
    return value


def settings(**values):
    """The environment that replaces build settings of a build with the test seams (the
    program and the probe read KORVO_TEST_SETTING_<NAME>): settings(KORVO_BUNDLE_TYPE="deb")."""
    return {"KORVO_TEST_SETTING_" + name: value for name, value in values.items()}


def api_settings(base):
    """The settings that put the service's API, the page's API base and the sign-in target at
    `base`, e.g. a fake API's "http://127.0.0.1:<port>"."""
    return settings(VITE_API_BASE_URL=base, KORVO_PAGE_API_BASE=base, KORVO_URL=base)


class Home:
    """A private HOME for a test, under a short /tmp path (a unix socket's path must stay
    under 108 bytes). Its folders exist from the start:

        root/home    HOME
        root/data    XDG_DATA_HOME
        root/config  XDG_CONFIG_HOME
        root/cache   XDG_CACHE_HOME
        root/run     XDG_RUNTIME_DIR (mode 0700)
    """

    FOLDERS = {"HOME": "home", "XDG_DATA_HOME": "data", "XDG_CONFIG_HOME": "config",
               "XDG_CACHE_HOME": "cache", "XDG_RUNTIME_DIR": "run"}

    def __init__(self, prefix="kt-"):
        self.root = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
        for folder in self.FOLDERS.values():
            os.makedirs(os.path.join(self.root, folder), mode=0o700)
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.cache = os.path.join(self.root, "cache")
        self.runtime = os.path.join(self.root, "run")

    def env(self, **extra):
        """The calling environment with HOME and every XDG_ variable replaced by this
        home's own, then `extra` (a value of None removes the variable)."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "HOME"}
        env.update({name: os.path.join(self.root, folder) for name, folder in self.FOLDERS.items()})
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def created(self):
        """Every path that something made below the home's folders, relative to the root,
        sorted; the folders themselves are not listed."""
        own = set(self.FOLDERS.values())
        found = []
        for base, dirs, names in os.walk(self.root):
            for name in dirs + names:
                rel = os.path.relpath(os.path.join(base, name), self.root)
                if rel not in own:
                    found.append(rel)
        return sorted(found)

    def close(self):
        # A test may have taken permissions away; give them back so that all can go.
        for base, dirs, _ in os.walk(self.root):
            for d in dirs:
                path = os.path.join(base, d)
                if not os.path.islink(path):
                    try:
                        os.chmod(path, 0o700)
                    except OSError:
                        pass
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ProbeFailure(AssertionError):
    """The probe broke its output contract (no last line, wrong exit status, a line that
    does not parse)."""


class Run:
    """What one probe run printed.

    result    ("ok", value) with the last line's JSON read, or ("error", text)
    kind      "ok" or "error";  value: the JSON value or the error text
    status    the exit status (0 for ok, 1 for error)
    events    [(name, payload), ...]      from "event <name> <payload json>"
    channels  [(id, message), ...]        from "channel <id> <message json>"
    answers   [(n, ("ok", value) or ("error", text)), ...] in the order they came,
              from "answer <n> ok <json>" / "answer <n> error <text>" (script form)
    lines     every line of standard output;  stdout, stderr: the raw texts
    """

    def __init__(self, stdout, stderr, status):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.lines = stdout.rstrip("\n").split("\n") if stdout else []
        self.events = []
        self.channels = []
        self.answers = []
        if not self.lines:
            raise self._failure("no output")
        for line in self.lines[:-1]:
            word, _, rest = line.partition(" ")
            try:
                if word == "event":
                    name, _, payload = rest.partition(" ")
                    self.events.append((name, json.loads(payload)))
                elif word == "channel":
                    cid, _, message = rest.partition(" ")
                    self.channels.append((int(cid), json.loads(message)))
                elif word == "answer":
                    n, _, outcome = rest.partition(" ")
                    self.answers.append((int(n), _outcome(outcome)))
                else:
                    raise ValueError("unknown line")
            except ValueError as e:
                raise self._failure("cannot read the line %r: %s" % (line, e))
        try:
            self.result = _outcome(self.lines[-1])
        except ValueError as e:
            raise self._failure("cannot read the last line: %s" % e)
        self.kind, self.value = self.result
        expected = 0 if self.kind == "ok" else 1
        if status != expected:
            raise self._failure("exit status %s after an %r line" % (status, self.kind))

    def answer(self, n):
        """The answer of the n-th invoke of a script, or None when it did not come."""
        for m, outcome in self.answers:
            if m == n:
                return outcome
        return None

    def _failure(self, why):
        return ProbeFailure("korvo-probe: %s (exit status %s)\n--- stdout\n%s--- stderr\n%s"
                            % (why, self.status, self.stdout, self.stderr))


def _outcome(text):
    """("ok", value) for "ok <json>", ("error", text) for "error <text>"."""
    kind, _, rest = text.partition(" ")
    if kind == "ok":
        return "ok", json.loads(rest)
    if kind == "error":
        return "error", rest
    raise ValueError("neither ok nor error: %r" % text)


def parse_output(stdout, stderr="", status=0):
    """Reads a probe's output as a Run (checking its last line and exit status)."""
    return Run(stdout, stderr, status)


class Probe:
    """Runs korvo-probe in a Home's environment.

    env: more variables (None removes one), e.g. {"PATH": "/usr/bin:/bin"}.
    prefix: a command that runs the probe, e.g. [UNPRIVILEGED] or UserDatabase.prefix(...);
    cwd: its working folder.
    """

    def __init__(self, home, env=None, exe=None, prefix=(), cwd=None):
        self.home = home
        self.exe = exe or program("KORVO_PROBE")
        self.env = home.env(**(env or {}))
        self.prefix = list(prefix)
        self.cwd = cwd

    def raw(self, *args, timeout=60):
        """Runs the probe with these arguments; the finished process (any exit status,
        output not read), for usage errors and the like."""
        return subprocess.run([*self.prefix, self.exe, *args], env=self.env, cwd=self.cwd, capture_output=True,
                              text=True, timeout=timeout)

    def run(self, *args, timeout=60):
        """Runs any subcommand (invoke, script, record, decode, debug, url) as given."""
        p = self.raw(*args, timeout=timeout)
        return Run(p.stdout, p.stderr, p.returncode)

    def invoke(self, command, args=None, *, bytes_file=None, label=None, page_url=None, cookies=None,
               wait_events=(), wait_ms=None, timeout=60):
        """korvo-probe invoke: one command with a JSON argument object (default {}), or
        with the bytes of `bytes_file` as its payload."""
        argv = ["invoke", command]
        if bytes_file is not None:
            if args is not None:
                raise ValueError("a bytes payload takes the place of the JSON arguments")
            argv += ["--bytes", bytes_file]
        else:
            argv.append(args if isinstance(args, str) else json.dumps(args if args is not None else {}))
        return self.run(*argv, *_session_options(label, page_url, cookies, wait_events, wait_ms), timeout=timeout)

    def script(self, steps, *, label=None, page_url=None, cookies=None, wait_events=(), wait_ms=None,
               timeout=120):
        """korvo-probe script: `steps` is a list of step lines ("invoke <command> <json>",
        "wait <ms>", "await", "events <n>", "streams <n>") or one text; written to a file of
        the home's root."""
        path = self._script_file(steps)
        try:
            return self.run("script", path, *_session_options(label, page_url, cookies, wait_events, wait_ms),
                            timeout=timeout)
        finally:
            os.unlink(path)

    def start_script(self, steps, *, label=None, page_url=None, cookies=None, wait_events=(), wait_ms=None,
                     timeout=120):
        """korvo-probe script, started: a LiveScript whose answers the test reads as they
        come, so that it can act between them (let go of a file that it holds, open a fake's
        gate, make the file that a "file <path>" step waits for). A probe still running
        after `timeout` seconds is killed, and the run then fails as one without its last
        line."""
        argv = _session_options(label, page_url, cookies, wait_events, wait_ms)
        return LiveScript(self, self._script_file(steps), argv, timeout)

    def _script_file(self, steps):
        text = steps if isinstance(steps, str) else "\n".join(steps) + "\n"
        fd, path = tempfile.mkstemp(prefix="script-", suffix=".txt", dir=self.home.root)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        return path


class LiveScript:
    """A running probe script (the probe prints each line as it comes). `until(numbers)`
    reads its output until those invokes have answered and gives every answer so far
    ({n: ("ok", value) or ("error", text)}); `finish()` reads the rest and gives the whole
    Run; `close()` ends a run that still goes, for a test's clean-up."""

    def __init__(self, probe, path, options, timeout):
        self.path = path
        # Standard error goes to a file: a pipe that nobody reads while the test waits for
        # an answer could fill and stop the probe.
        self.err = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([*probe.prefix, probe.exe, "script", path, *options], env=probe.env,
                                     cwd=probe.cwd, stdout=subprocess.PIPE, stderr=self.err, text=True)
        self.killer = threading.Timer(timeout, self.proc.kill)
        self.killer.start()
        self.lines = []
        self.answers = {}

    def until(self, numbers):
        while not set(numbers) <= set(self.answers):
            line = self.proc.stdout.readline()
            if not line:
                self.proc.wait()
                raise ProbeFailure("korvo-probe ended (exit status %s) before answers %s\n--- stdout\n%s--- stderr\n%s"
                                   % (self.proc.returncode, sorted(set(numbers) - set(self.answers)),
                                      "".join(self.lines), self._stderr()))
            self.lines.append(line)
            word, _, rest = line.rstrip("\n").partition(" ")
            if word == "answer":
                n, _, outcome = rest.partition(" ")
                self.answers[int(n)] = _outcome(outcome)
        return dict(self.answers)

    def finish(self):
        self.lines += self.proc.stdout.readlines()
        status = self.proc.wait()
        err = self._stderr()
        self.close()
        return Run("".join(self.lines), err, status)

    def close(self):
        self.killer.cancel()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.err.close()
        if os.path.exists(self.path):
            os.unlink(self.path)

    def _stderr(self):
        self.err.seek(0)
        return self.err.read()


def _session_options(label, page_url, cookies, wait_events, wait_ms):
    argv = []
    if label is not None:
        argv += ["--label", label]
    if page_url is not None:
        argv += ["--page-url", page_url]
    if cookies is not None:
        argv += ["--cookies", cookies]
    for name in wait_events:
        argv += ["--wait-event", name]
    if wait_ms is not None:
        argv += ["--wait-ms", str(wait_ms)]
    return argv
