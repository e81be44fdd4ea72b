"""A user whose entry in the user database a test chooses, for a program that reads it.

The program runs as a user id that no entry of this machine names, in a mount namespace of
its own where /etc/passwd is a copy of the machine's that gives that id the home folder the
test asks for, or no entry at all. This needs root, unshare and setpriv; `unavailable()`
says why it cannot be arranged here (a test skips then).

    users = UserDatabase(folder)             # the copies of /etc/passwd are written there
    users.give(tree)                         # what the program writes must be the user's
    argv = users.prefix(home="/some/home")   # or home=None: the user has no entry
    subprocess.run(argv + [program, ...])
"""

import os
import pwd
import shutil
import subprocess

__all__ = ["UserDatabase", "unavailable"]


def unavailable():
    """None when a UserDatabase works here, else the reason why not."""
    if os.geteuid() != 0:
        return "a user database of the test's own needs root"
    for tool in ("unshare", "setpriv"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        return "unshare -m is not permitted here"
    return None


def _unused_uid():
    for uid in range(54321, 60000):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise RuntimeError("no unused user id")


class UserDatabase:
    def __init__(self, folder):
        self.folder = folder
        self.uid = _unused_uid()
        self.count = 0

    def give(self, tree):
        """Makes `tree` and everything in it the user's."""
        os.chown(tree, self.uid, self.uid)
        for base, dirs, names in os.walk(tree):
            for name in dirs + names:
                os.chown(os.path.join(base, name), self.uid, self.uid, follow_symlinks=False)

    def prefix(self, home):
        """The command that runs a program as the user, whose entry names `home` as its home
        folder (a text as it stands, relative or empty too), or who has no entry when
        `home` is None."""
        with open("/etc/passwd") as f:
            lines = [line for line in f if line.split(":")[2:3] != [str(self.uid)]]
        if home is not None:
            lines.append("korvo-test:x:%d:%d::%s:/bin/sh\n" % (self.uid, self.uid, home))
        self.count += 1
        path = os.path.join(self.folder, "passwd-%d" % self.count)
        with open(path, "w") as f:
            f.writelines(lines)
        os.chmod(path, 0o644)
        script = 'mount --bind "$0" /etc/passwd && exec setpriv --reuid=%d --regid=%d --clear-groups "$@"' % (
            self.uid, self.uid)
        return ["unshare", "-m", "sh", "-c", script, path]
