#!/usr/bin/env python3
"""A/B of two tamberlock binaries on the everyday steps, alternating.

Each binary gets its own copy of one project (a folder given with --corpus,
or the generated corpus that bench/compare_with_git.py keeps in its work
folder), its own store and its own cache folder, under one sandbox HOME. The
copies are saved once; then every round runs the step once with each binary
in turn, and the medians of wall time and of user+system time are printed.

Steps (each round appends a line to the same 10 files first, where it says
so, and waits 0.3 s so that the edits are not in the tick of the cache):

  iw            iw, nothing changed
  iw-after-sw   10 edits, sw (untimed), 0.3 s, iw (timed)
  sw-after-sw   10 edits, sw (timed)
  sw-after-iw   10 edits, iw (untimed), sw (timed)
  rls           a line appended to one file, rls (timed), the file checked
  volc          volc SAVE_1 SAVE_2 FILE for a file the second save changed

--no-cache gives every run of either binary a fresh empty cache folder.

usage: bench/ab_steps.py BEFORE AFTER --corpus DIR [--runs 11] [--step iw ...]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

VERSION = "1.24"  # project(tamberlock VERSION ...) in CMakeLists.txt: the seeded cache holds it
STEPS = ("iw", "iw-after-sw", "sw-after-sw", "sw-after-iw", "rls", "volc")


def script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


class Side:
    """One binary with its own project copy, store and cache folder."""

    def __init__(self, top, name, binary, corpus, env, no_cache):
        self.name, self.binary, self.no_cache = name, binary, no_cache
        self.project = os.path.join(top, "home", "tamberlock", name)
        self.cache = os.path.join(top, "cache-" + name)
        self.top = top
        shutil.copytree(corpus, self.project, symlinks=True)
        ignore = os.path.join(self.project, "ignore.txt")
        if not os.path.exists(ignore):
            open(ignore, "w").close()
        self.env = dict(env, XDG_CACHE_HOME=self.cache)
        self.fresh = 0

    def run(self, *args):
        """Runs one command to its end: (wall seconds, user+system seconds)."""
        env = self.env
        if self.no_cache:
            self.fresh += 1
            env = dict(env, XDG_CACHE_HOME=os.path.join(self.top, f"nc-{self.name}-{self.fresh}"))
        start = time.perf_counter()
        p = subprocess.Popen([self.binary, *args], cwd=self.project, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{self.name}: {args} failed: {err.decode(errors='replace')[-2000:]}")
        return wall, usage.ru_utime + usage.ru_stime


def pick_files(project, count):
    """`count` files spread over the project, in a fixed order."""
    found = []
    for dirpath, dirs, names in os.walk(project):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(dirpath, n)
            if n != "ignore.txt" and os.path.isfile(p) and not os.path.islink(p):
                found.append(os.path.relpath(p, project))
    if len(found) < count:
        sys.exit("the corpus has too few files")
    step = len(found) // count
    return [found[i * step] for i in range(count)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--corpus", required=True, help="a folder to copy as the project")
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--step", action="append", choices=STEPS)
    ap.add_argument("--no-cache", action="store_true")
    args = ap.parse_args()
    top = tempfile.mkdtemp(prefix="tamberlock-ab-")
    try:
        home = os.path.join(top, "home")
        root = os.path.join(home, "tamberlock")
        bindir = os.path.join(top, "bin")
        tmp = os.path.join(top, "tmp")
        for d in (root, bindir, tmp):
            os.makedirs(d)
        with open(os.path.join(root, "update.txt"), "w") as f:
            f.write(VERSION + "\n" + time.strftime("%Y%m%d", time.gmtime()))
        script(os.path.join(bindir, "editor"), 'echo "benchmark save" > "$1"')
        script(os.path.join(bindir, "more"), "cat >/dev/null")
        drop = ("EDITOR", "PAGER", "NO_COLOR", "FORCE_COLOR", "COLORTERM", "TERM")
        env = {k: v for k, v in os.environ.items() if k not in drop}
        env.update(HOME=home, PATH=bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
                   TMPDIR=tmp, LC_ALL="C.UTF-8", VISUAL=os.path.join(bindir, "editor"),
                   TAMBERLOCK_UPDATE_URL="http://127.0.0.1:9")
        sides = [Side(top, "before", os.path.abspath(args.before), args.corpus, env, args.no_cache),
                 Side(top, "after", os.path.abspath(args.after), args.corpus, env, args.no_cache)]
        ten = pick_files(sides[0].project, 10)
        one = ten[3]
        for s in sides:
            s.run("sw")
            with open(os.path.join(s.project, ten[0]), "a") as f:
                f.write("/* a second save point */\n")
            s.run("sw")  # SAVE_2: ten[0] differs from SAVE_1
        time.sleep(0.3)
        edits = 0

        def edit10(s):
            for rel in ten:
                with open(os.path.join(s.project, rel), "a") as f:
                    f.write(f"/* edit {edits} */\n")

        for step in args.step or STEPS:
            results = {s.name: [] for s in sides}
            # Every step leaves the working folder as its last save point holds it.
            for s in sides:
                with open(os.path.join(s.project, one), "rb") as f:
                    s.saved_one = f.read()
            for i in range(args.runs + 1):  # round 0 is the warm-up
                edits += 1
                for s in sides:
                    if step == "iw":
                        r = s.run("iw")
                    elif step == "iw-after-sw":
                        edit10(s)
                        s.run("sw")
                        time.sleep(0.3)
                        r = s.run("iw")
                    elif step == "sw-after-sw":
                        edit10(s)
                        time.sleep(0.3)
                        r = s.run("sw")
                    elif step == "sw-after-iw":
                        edit10(s)
                        time.sleep(0.3)
                        s.run("iw")
                        r = s.run("sw")
                    elif step == "rls":
                        with open(os.path.join(s.project, one), "ab") as f:
                            f.write(b"/* one more line */\n")
                        time.sleep(0.3)
                        r = s.run("rls")
                        with open(os.path.join(s.project, one), "rb") as f:
                            if f.read() != s.saved_one:
                                sys.exit(f"{s.name}: rls did not put {one} back")
                    else:  # volc
                        r = s.run("volc", "SAVE_1", "SAVE_2", ten[0])
                    if i > 0:
                        results[s.name].append(r)
            for s in sides:
                walls = [w for w, _ in results[s.name]]
                cpus = [c for _, c in results[s.name]]
                print(f"{step:12s} {s.name:6s} wall {statistics.median(walls):.4f} s  "
                      f"cpu {statistics.median(cpus):.4f} s  ({len(walls)} runs)", flush=True)
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
