"""A sandbox for running the real tamberlock binary.

Every test gets a temporary HOME (so the root folder is HOME/tamberlock), a
fresh update cache (so no start ever fetches), fake `more`, `vi` and `Edit`
programs first on PATH, and an environment cleared of the variables that
change tamberlock's behaviour. Nothing outside the sandbox is touched.

TAMBERLOCK_BIN names the binary; TAMBERLOCK_RUNNER, when set, is a command
put in front of it (such as an emulator for a foreign build).
"""

import datetime
import os
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest
from dataclasses import dataclass

RED = "\x1b[31m"
RESET = "\x1b[0m"

_FAKE_PAGER = """#!/bin/sh
# Copies its input to its output, as a pager does when output is no terminal.
if [ -n "$FAKE_PAGER_STATUS" ]; then cat >/dev/null; exit "$FAKE_PAGER_STATUS"; fi
cat
"""

_FAKE_EDITOR = """#!/bin/sh
# Writes the message file from $FAKE_EDITOR_MESSAGE (a path) unless it is
# unset, in which case the user "closed the editor without saving".
if [ -n "$FAKE_EDITOR_LOG" ]; then printf '%s\\n' "$1" >> "$FAKE_EDITOR_LOG"; fi
if [ -n "$FAKE_EDITOR_STATUS" ]; then exit "$FAKE_EDITOR_STATUS"; fi
if [ -n "$FAKE_EDITOR_MESSAGE" ]; then cat "$FAKE_EDITOR_MESSAGE" > "$1"; fi
exit 0
"""

_CLEARED_VARIABLES = [
    "SNAP_USER_COMMON", "NO_COLOR", "COLORTERM", "FORCE_COLOR", "TERM_PROGRAM",
    "TERMINAL_EMULATOR", "TERM", "ConEmuANSI", "ANSICON", "PAGER", "VISUAL",
    "EDITOR", "TAMBERLOCK_UPDATE_URL", "TMPDIR",
    # A proxy would carry requests meant for 127.0.0.1 elsewhere.
    "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
    "no_proxy", "NO_PROXY",
]


@dataclass
class Run:
    stdout: str
    stderr: str
    status: int


def today_stamp():
    return datetime.date.today().strftime("%Y%m%d")


class Sandbox:
    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="tmbr-bb-")
        self.home = os.path.join(self.top, "home")
        self.root = os.path.join(self.home, "tamberlock")
        self.bin = os.path.join(self.top, "bin")
        self.tmp = os.path.join(self.top, "tmp")
        for d in (self.root, self.bin, self.tmp):
            os.makedirs(d)
        self.seed_update_cache("1.24", today_stamp())
        self._install("more", _FAKE_PAGER)
        for name in ("vi", "Edit"):
            self._install(name, _FAKE_EDITOR)
        self.env = {k: v for k, v in os.environ.items() if k not in _CLEARED_VARIABLES}
        self.env.update({
            "HOME": self.home,
            "PATH": self.bin + os.pathsep + "/usr/bin:/bin",
            "TMPDIR": self.tmp,
            # Should a fetch ever be due, it goes to a closed port on this machine.
            "TAMBERLOCK_UPDATE_URL": "http://127.0.0.1:9",
            "LC_ALL": "C.UTF-8",
        })

    def close(self):
        def onerror(func, path, _exc):
            os.chmod(os.path.dirname(path), 0o700)
            os.chmod(path, 0o700)
            func(path)
        shutil.rmtree(self.top, onerror=onerror)

    def _install(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def seed_update_cache(self, version, day, root=None):
        """Writes update.txt into the root folder (or another one)."""
        root = root or self.root
        os.makedirs(root, exist_ok=True)
        with open(os.path.join(root, "update.txt"), "w", newline="") as f:
            f.write(version + "\n" + day)

    @staticmethod
    def without_failed_fetch(run):
        """The run with the first line of its output removed, which must be the
        line of a fetch that found nothing listening (a root folder without an
        update cache makes a start fetch)."""
        first, sep, rest = run.stdout.partition("\n")
        if not (first.startswith("http error: ") and sep):
            raise AssertionError("expected a failed fetch's line first, got: " + repr(run.stdout))
        return Run(rest, run.stderr, run.status)

    def project(self, name, files=None):
        """Makes a project folder under the root folder with the given files
        (relative path with "/" -> bytes or str)."""
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        for rel, content in (files or {}).items():
            self.write(os.path.join(path, rel), content)
        return path

    @staticmethod
    def write(path, content):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = content.encode() if isinstance(content, str) else content
        with open(path, "wb") as f:
            f.write(data)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def run(self, *args, cwd=None, env=None, stdin=None):
        binary = os.environ["TAMBERLOCK_BIN"]
        runner = shlex.split(os.environ.get("TAMBERLOCK_RUNNER", ""))
        full_env = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        proc = subprocess.run(
            runner + [binary, *args], cwd=cwd or self.root, env=full_env,
            input=stdin if stdin is not None else b"", capture_output=True, timeout=300)
        return Run(proc.stdout.decode("utf-8", "surrogateescape"),
                   proc.stderr.decode("utf-8", "surrogateescape"), proc.returncode)

    def message_file(self, text):
        """Makes the fake editor write `text` as the save message."""
        path = os.path.join(self.top, "message.txt")
        self.write(path, text)
        self.env["FAKE_EDITOR_MESSAGE"] = path


class SandboxTest(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.addCleanup(self.sb.close)

    def assertRun(self, run, stdout, status=0, stderr=""):
        self.assertEqual(run.stdout, stdout)
        self.assertEqual(run.status, status, msg=run.stdout + run.stderr)
        self.assertEqual(run.stderr, stderr)
