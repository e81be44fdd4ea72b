"""A private mount namespace for a test that mounts a file system of its own (a tmpfs of a
chosen size: another file system than the home's, or a full disk), made with the unshare
program; a user namespace as well when not root.

    if __name__ == "__main__":
        mount_namespace.enter()       # the script again inside a namespace, or exit status 77
        unittest.main()

    mount_namespace.mount_tmpfs(self, folder, "256m")   # in a test, unmounted at its cleanup

Where none can be made (no unshare, or a container that forbids namespaces or mounts), the
script exits with SKIP and the reason; its CMake test sets SKIP_RETURN_CODE to it.
"""

import os
import shutil
import subprocess
import sys

__all__ = ["SKIP", "enter", "mount_tmpfs"]

SKIP = 77
INSIDE = "KORVO_TEST_MOUNT_NAMESPACE"


def _command():
    """The unshare command line that enters a private mount namespace."""
    command = [shutil.which("unshare") or "unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        command[1:1] = ["--user", "--map-root-user"]
    return command


def enter():
    """Returns inside the namespace; elsewhere runs the calling script again inside one and
    exits with its status, or exits with SKIP when no such namespace can be made here."""
    if os.environ.get(INSIDE) == "1":
        return
    if shutil.which("unshare") is None:
        print("skipped: there is no unshare program to make a mount namespace with")
        sys.exit(SKIP)
    check = subprocess.run(_command() + ["sh", "-c", 'd=$(mktemp -d) && mount -t tmpfs tmpfs "$d"'],
                           capture_output=True, text=True)
    if check.returncode != 0:
        print("skipped: no tmpfs can be mounted in a mount namespace here: %s" % check.stderr.strip())
        sys.exit(SKIP)
    env = dict(os.environ, **{INSIDE: "1"})
    sys.exit(subprocess.run(_command() + [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:],
                            env=env).returncode)


def mount_tmpfs(case, folder, size):
    """Mounts a tmpfs of `size` (mount's form: "256m", "1m") on `folder` for the test `case`."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder], check=True)
    case.addCleanup(subprocess.run, ["umount", "-l", folder])
