"""A sandbox for running the real tamberlock binary.

Every test gets a temporary HOME (so the root folder is HOME/tamberlock), a
fresh update cache (so no start ever fetches), fake `more`, `vi` and `Edit`
programs first on PATH, and an environment cleared of the variables that
change tamberlock's behaviour. Nothing outside the sandbox is touched.

TAMBERLOCK_BIN names the binary; TAMBERLOCK_RUNNER, when set, is a command
put in front of it (such as an emulator for a foreign build).

TAMBERLOCK_HOST=windows says that the binary is a Windows build run under
Wine. The sandbox is then handed to it in Windows form: HOME becomes
USERPROFILE, TMPDIR becomes TEMP and TMP, PATH lists the sandbox's bin folder
and the system folders, and every environment value and argument that is a path into
the sandbox is given as a Windows path (winepath's mapping). The fake programs are
the Windows builds in TAMBERLOCK_FAKES. Tests compare paths in the host's form
with `Sandbox.host(path)`; `IS_WINDOWS` lets a test state what differs.

The user's cache folder is the sandbox's too: on POSIX XDG_CACHE_HOME is
cleared, so it is HOME/.cache; a Windows build gets LOCALAPPDATA in the
sandbox (HOME/AppData/Local), never the Wine prefix's own. `Sandbox.cache_home`
names it; `cache_env(folder)` is the environment that moves it elsewhere for a
run.
"""

import atexit
import datetime
import functools
import os
import select
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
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
# $FAKE_EDITOR_SLEEP (seconds) keeps it open that long first.
if [ -n "$FAKE_EDITOR_LOG" ]; then printf '%s\\n' "$1" >> "$FAKE_EDITOR_LOG"; fi
if [ -n "$FAKE_EDITOR_SLEEP" ]; then sleep "$FAKE_EDITOR_SLEEP"; fi
if [ -n "$FAKE_EDITOR_STATUS" ]; then exit "$FAKE_EDITOR_STATUS"; fi
if [ -n "$FAKE_EDITOR_MESSAGE" ]; then cat "$FAKE_EDITOR_MESSAGE" > "$1"; fi
exit 0
"""

_CLEARED_VARIABLES = [
    "SNAP_USER_COMMON", "NO_COLOR", "COLORTERM", "FORCE_COLOR", "TERM_PROGRAM",
    "TERMINAL_EMULATOR", "TERM", "ConEmuANSI", "ANSICON", "PAGER", "VISUAL",
    "EDITOR", "TAMBERLOCK_UPDATE_URL", "TMPDIR",
    # The user's cache folder: the sandbox gives its own.
    "XDG_CACHE_HOME", "LOCALAPPDATA",
    # A proxy would carry requests meant for 127.0.0.1 elsewhere.
    "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
    "no_proxy", "NO_PROXY",
]


IS_WINDOWS = os.environ.get("TAMBERLOCK_HOST") == "windows"
# The binary's own version text, from the build (a seeded cache that holds it
# announces no update).
OWN_VERSION = os.environ["TAMBERLOCK_VERSION"]
SEP = "\\" if IS_WINDOWS else "/"
# What the Windows programs find on PATH besides the sandbox's bin folder.
_WINDOWS_SYSTEM_PATH = ["C:\\windows\\system32", "C:\\windows"]
_WINENV = "TMBR_WINENV_"
# The host's text for "the file does not exist" in error lines (under Wine,
# Wine's text for ERROR_FILE_NOT_FOUND).
MISSING_FILE_TEXT = "File not found." if IS_WINDOWS else "no such file or directory"
# The host's text for "it exists already" (ERROR_ALREADY_EXISTS, EEXIST).
EXISTS_TEXT = "File already exists." if IS_WINDOWS else "file exists"
# How the host names the search path in the text for a program not found.
PATH_VARIABLE = "%PATH%" if IS_WINDOWS else "$PATH"
# The same for a missing folder on the way (ERROR_PATH_NOT_FOUND).
MISSING_FOLDER_TEXT = "Path not found." if IS_WINDOWS else "no such file or directory"  # see tests/wine/winenv.cpp
# The variable that names the user's cache folder.
CACHE_VARIABLE = "LOCALAPPDATA" if IS_WINDOWS else "XDG_CACHE_HOME"


@functools.lru_cache(maxsize=None)
def _wine_drive_of_root():
    """The Windows form of "/" under Wine ("Z:\\" by default), asked once."""
    out = subprocess.run(["winepath", "-w", "/"], capture_output=True, text=True, timeout=120,
                         check=True).stdout.strip()
    if not out.endswith("\\"):
        raise RuntimeError("winepath gave " + repr(out))
    return out[:-1]


def host_seps(text):
    """A text of relative paths written with "/" in the host's form."""
    return text.replace("/", SEP)


def host_mode(st_mode):
    """The mode bits that the binary sees for a file of this machine: on
    Windows only the read-only attribute exists."""
    if not IS_WINDOWS:
        return st_mode
    if stat.S_ISDIR(st_mode):
        return stat.S_IFDIR | 0o777
    return stat.S_IFREG | (0o666 if st_mode & 0o200 else 0o444)


def host_path(path):
    """An absolute path of this machine as the binary under test sees it."""
    if not IS_WINDOWS:
        return path
    return _wine_drive_of_root() + path.replace("/", "\\")


_RUN_TIMEOUT = 300


def _runner():
    """The command put in front of the binary (TAMBERLOCK_RUNNER)."""
    return shlex.split(os.environ.get("TAMBERLOCK_RUNNER", ""))


# Under Wine every start of the binary through winenv.exe is two Windows
# process starts, and a Windows start is what the Windows tests spend most of
# their time on. A run of `Sandbox.run` goes instead to a launcher that stays
# (`winenv.exe --serve`, see tests/wine/winenv.cpp): it starts the binary with
# the environment, folder and streams the run would have had. One launcher
# serves one run at a time; a process keeps as many as it runs at once.
class _Launcher:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tmbr-launcher-")
        self.env = _launcher_env(self.folder)
        self.streams = [os.path.join(self.folder, name) for name in ("in", "out", "err")]
        self.log = open(os.path.join(self.folder, "launcher.log"), "wb")
        self.proc = subprocess.Popen(_runner() + ["--serve"], cwd=self.folder, env=self.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log)

    def run(self, request, stdin):
        """Runs one request; (stdout, stderr, status), or None when the
        launcher ended before it answered."""
        with open(self.streams[0], "wb") as f:
            f.write(stdin)
        for path in self.streams[1:]:
            if os.path.exists(path):
                os.unlink(path)
        fields = request + [f"{name}={host_path(path)}"
                            for name, path in zip(("in", "out", "err"), self.streams)]
        try:
            self.proc.stdin.write(b"".join(f.encode() + b"\0" for f in fields) + b"\0")
            self.proc.stdin.flush()
        except BrokenPipeError:
            return None
        answer = b""
        fd = self.proc.stdout.fileno()
        while not answer.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], _RUN_TIMEOUT)
            if not ready:
                raise subprocess.TimeoutExpired(request, _RUN_TIMEOUT)
            chunk = os.read(fd, 64)
            if not chunk:
                return None
            answer += chunk
        outputs = []
        for path in self.streams[1:]:
            with open(path, "rb") as f:
                outputs.append(f.read().decode("utf-8", "surrogateescape"))
        return outputs[0], outputs[1], int(answer)

    def close(self, kill=False):
        """Ends the launcher: at the end of its input, or killed, which ends
        a program it runs too (its job)."""
        try:
            if kill:
                self.proc.kill()
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def _launcher_env(home):
    """The launcher's environment. Wine's own HOME is a folder of the
    launcher's, as it is the sandbox's for a direct start: nothing of the
    user's is touched."""
    env = {k: v for k, v in os.environ.items() if k not in _CLEARED_VARIABLES}
    env.update({"HOME": home, "LC_ALL": "C.UTF-8"})
    return env


_idle_launchers = []
_launchers_lock = threading.Lock()


@atexit.register
def _close_launchers():
    with _launchers_lock:
        while _idle_launchers:
            _idle_launchers.pop().close()


def _wine_folder_name(folder):
    """A folder of this machine as Wine names the current folder of a Unix
    process it starts: on the drive whose root is the deepest of the
    folders on its way (so on a drive a test has mapped, not on Z:)."""
    devices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
    roots = {}
    for name in sorted(os.listdir(devices)):
        if len(name) == 2 and name[1] == ":" and name[0].isalpha():
            roots.setdefault(os.path.realpath(os.path.join(devices, name)), name.upper())
    folder = os.path.realpath(folder)
    rest = []
    while True:
        if folder in roots:
            return roots[folder] + "\\" + "\\".join(reversed(rest))
        parent, name = os.path.split(folder)
        if parent == folder:
            return host_path(folder)
        rest.append(name)
        folder = parent


def _launch_request(argv, full_env, folder):
    """The launcher's request for a run of `argv` (the binary and its
    arguments) in the environment that winenv.exe would have been given,
    or None when a text of it is no UTF-8 (such a run starts as before)."""
    fields = ["line=" + subprocess.list2cmdline(argv), "dir=" + folder]
    # What the launcher's environment has that the run's lacks, then the
    # run's own variables, then what winenv.exe would set and unset.
    base = set(_launcher_env(""))
    fields += ["unset=" + k for k in sorted(base - set(full_env)) if k not in ("HOME", "PATH")]
    renamed = []
    for key, value in full_env.items():
        if key.startswith(_WINENV):
            renamed.append((key[len(_WINENV):], value))
        elif key not in ("HOME", "PATH"):
            fields.append(f"set={key}={value}")
    for name, value in renamed:
        if name != "UNSET":
            fields.append(f"set={name}={value}")
    for name, value in renamed:
        if name == "UNSET":
            fields += ["unset=" + n for n in value.split(";") if n]
    try:
        for field in fields:
            field.encode("utf-8")
    except UnicodeEncodeError:
        return None
    if any("\0" in field for field in fields):
        return None
    return fields


def _launch(request, stdin, argv):
    with _launchers_lock:
        launcher = _idle_launchers.pop() if _idle_launchers else None
    if launcher is None:
        launcher = _Launcher()
    try:
        result = launcher.run(request, stdin)
    except subprocess.TimeoutExpired:
        launcher.close(kill=True)
        raise subprocess.TimeoutExpired(argv, _RUN_TIMEOUT) from None
    if result is None:
        # The launcher itself ended (a failed Windows start): no output, the
        # harness starts the run again.
        launcher.close()
        return Run("", "", launcher.proc.returncode or 1)
    with _launchers_lock:
        _idle_launchers.append(launcher)
    return Run(*result)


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
        self.seed_update_cache(OWN_VERSION, today_stamp())
        if IS_WINDOWS:
            fakes = os.environ["TAMBERLOCK_FAKES"]
            for name in ("more.exe", "Edit.exe"):
                shutil.copy(os.path.join(fakes, name), os.path.join(self.bin, name))
        else:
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
        if IS_WINDOWS:
            # Wine would name a folder of its prefix.
            self.cache_home = os.path.join(self.home, "AppData", "Local")
            os.makedirs(self.cache_home)
            self.env["LOCALAPPDATA"] = self.cache_home
        else:
            self.cache_home = os.path.join(self.home, ".cache")

    @staticmethod
    def cache_env(folder):
        """The environment (for `run`) that makes `folder` the user's cache
        folder for a run."""
        return {CACHE_VARIABLE: folder}

    def host(self, path):
        """`path` (a path of this machine) as the binary sees it."""
        return host_path(path)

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

    def command(self, *args, env=None, binary=None):
        """The command line and environment that run the binary (or another
        copy of it, `binary`) in the sandbox, for callers that start it
        themselves."""
        binary = binary or os.environ["TAMBERLOCK_BIN"]
        runner = _runner()
        full_env = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        if IS_WINDOWS:
            full_env = self._windows_env(full_env)
            binary = host_path(os.path.abspath(binary))
            # Arguments that are paths into the sandbox go in Windows form.
            args = [host_path(a) if a.startswith(self.top) else a for a in args]
        return runner + [binary, *args], full_env

    def run(self, *args, cwd=None, env=None, stdin=None, binary=None):
        """Runs the binary (or another copy of it, `binary`) in the sandbox.

        Under Wine a start now and then ends with a failing status and no
        output at all (seen a few times in whole Windows runs, at no fixed
        place, with status 1 or 66: Wine's code for a system library that
        could not set itself up). tamberlock never fails without a line on
        one of its streams, so such a run is started again, at most twice,
        and said on this process's standard error."""
        for attempt in range(3 if IS_WINDOWS else 1):
            run = self._run_once(args, cwd, env, stdin, binary)
            if run.status == 0 or run.stdout or run.stderr:
                break
            sys.stderr.write(f"harness: {args!r} ended with status {run.status} and no "
                             f"output under Wine (try {attempt + 1})\n")
        return run

    def _run_once(self, args, cwd, env, stdin, binary):
        argv, full_env = self.command(*args, env=env, binary=binary)
        stdin = stdin if stdin is not None else b""
        if IS_WINDOWS:
            request = _launch_request(argv[len(_runner()):], full_env,
                                      _wine_folder_name(cwd or self.root))
            if request is not None:
                return _launch(request, stdin, argv)
        # Output goes to files, not pipes: a helper that an emulator starts
        # on the way (Wine's services) may keep a pipe open long after the
        # program ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(
                argv, cwd=cwd or self.root, env=full_env,
                input=stdin, stdout=out, stderr=err, timeout=_RUN_TIMEOUT)
            out.seek(0)
            err.seek(0)
            return Run(out.read().decode("utf-8", "surrogateescape"),
                       err.read().decode("utf-8", "surrogateescape"), proc.returncode)

    def _windows_env(self, env):
        """The environment for a Windows binary started through winenv.exe."""
        out = {}
        unset = []
        for key, value in env.items():
            if key in ("HOME", "TMPDIR", "PATH", "LOCALAPPDATA"):
                continue
            if value.startswith(self.top):
                value = host_path(value)
            out[key] = value
        renamed = {"USERPROFILE": env.get("HOME"), "TEMP": env.get("TMPDIR"),
                   "TMP": env.get("TMPDIR"), "LOCALAPPDATA": env.get("LOCALAPPDATA")}
        for name, value in renamed.items():
            if value is None:
                unset.append(name)
            else:
                out[_WINENV + name] = host_path(value) if value.startswith("/") else value
        if "PATH" in env:
            folders = []
            for folder in env["PATH"].split(os.pathsep):
                if folder in ("/usr/bin", "/bin"):
                    folders += [f for f in _WINDOWS_SYSTEM_PATH if f not in folders]
                elif folder:
                    folders.append(host_path(folder) if folder.startswith("/") else folder)
            out[_WINENV + "PATH"] = ";".join(folders)
        else:
            unset.append("PATH")
        out[_WINENV + "UNSET"] = ";".join(unset)
        # Wine itself runs with the Unix PATH, and with the sandbox as HOME.
        out["PATH"] = os.environ.get("PATH", "/usr/bin:/bin")
        out["HOME"] = self.top
        return out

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
