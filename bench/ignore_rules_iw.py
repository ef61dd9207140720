#!/usr/bin/env python3
"""How the number of ignore.txt rules changes the time of `iw`.

Builds a throwaway sandbox (temporary HOME whose root folder is
HOME/tamberlock, a seeded update cache and an update address on a closed
port, so nothing goes to the network; XDG_CACHE_HOME inside the sandbox), a
project of small files in nested folders (default 2,000), and saves it once
with an empty ignore.txt. Then, for each rule count (default 0, 1,000,
10,000 and 30,000), it writes ignore.txt with that many rules and times
`iw`: one untimed warm-up, then --runs timed runs; the table shows the
median wall time and median CPU time (user + system, from wait4), each with
its ratio to the same median with no rules.

The rules have the shapes people write: plain names (`scratch-17.tmp`),
`*.ext` globs, folder rules (`build/`), paths (`docs/old/*.md`) and a few
negations (`!keep.log`). Every list but the empty one starts with the same
handful of rules that ignore a few of the project's files (and bring one
back); the rest match none of them. Each `iw` is checked to list exactly the
ignored files (saved before, so listed as deleted) and ignore.txt itself.

The caches in XDG_CACHE_HOME stay between runs, as they do for users (the
script waits 2.5 s after writing files, so that the cache trusts them). Two
more rows, for 0 and for the largest count, delete them before every run
(warm-up included), so that every file is read and hashed again.

usage: bench/ignore_rules_iw.py BUILD/tamberlock [--work DIR] [--files 2000]
           [--counts 0,1000,10000,30000] [--runs 5] [--seed N]

Without --work the sandbox goes into a new folder in the system's temporary
folder; with it, into a new folder below DIR. Either is removed at the end.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

_WORDS = ("alpha beta gamma delta node tree list map buffer stream parse emit read write "
          "open close index table entry store load save state cache queue frame block "
          "token scan walk path name size count value result status error config option "
          "module handle context request reply server client thread lock event signal").split()
_EXTS = (".c", ".h", ".cpp", ".py", ".txt", ".json", ".md")

# The rules that match something, in front of every non-empty list. The
# project gets files for each (see make_project).
_LIVE_RULES = ("*.log", "!keep.log", "build/", "docs/old/*.md", "scratch.tmp")

# The working-file cache trusts a file only when its last change lies more
# than 2 seconds before the command that wrote the entry; files written just
# before would be read again by every iw. Waiting this long after writing
# files makes the runs see what users see: files older than the cache.
SETTLE = 2.5


def repo_version(repo):
    with open(os.path.join(repo, "CMakeLists.txt")) as f:
        m = re.search(r"project\(tamberlock VERSION (\S+)", f.read())
    if not m:
        sys.exit("no project version in CMakeLists.txt")
    return m.group(1)


def make_project(project, files, r):
    """`files` small files in nested folders; returns the paths the live rules ignore."""
    ignored = []
    written = []

    def write(rel, ignore=False):
        path = os.path.join(project, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(f"// {rel}\n" + "".join(
                f"{r.choice(_WORDS)} = {r.choice(_WORDS)}({r.randint(0, 999)});\n"
                for _ in range(r.randint(2, 30))))
        written.append(rel)
        if ignore:
            ignored.append("/" + rel)

    # What the live rules are about: 13 files ignored, one brought back, three kept.
    for i in range(4):
        write(f"build/obj/part{i}.c", True)
    write("build/out.txt", True)
    write("src/build/gen.h", True)
    write("docs/old/intro.md", True)
    write("docs/old/usage.md", True)
    write("docs/old/notes.txt")  # not a .md: kept
    write("docs/old/deep/more.md")  # one folder further down: kept
    write("docs/guide.md")
    write("run.log", True)
    write("keep.log")  # brought back by !keep.log
    write("tools/trace.log", True)
    write("tools/scratch.tmp", True)
    write("scratch.tmp", True)
    write("tools/x/scratch.tmp", True)
    top = 0
    while len(written) < files:
        top += 1
        base = f"{r.choice(_WORDS)}_{top:02d}"
        for _ in range(r.randint(2, 5)):
            depth = r.randint(0, 3)
            folder = "/".join([base] + [r.choice(_WORDS) for _ in range(depth)])
            names = set()
            for _ in range(min(files - len(written), r.randint(5, 40))):
                names.add(f"{r.choice(_WORDS)}_{r.choice(_WORDS)}{r.randint(0, 99)}"
                          f"{r.choice(_EXTS)}")
            for name in sorted(names):
                rel = folder + "/" + name
                if not os.path.exists(os.path.join(project, rel)):
                    write(rel)
            if len(written) >= files:
                break
    return sorted(ignored), len(written)


def rules(count, r):
    """`count` rules: the live ones, then rules of the usual shapes that match nothing here."""
    if count == 0:
        return []
    out = list(_LIVE_RULES[:count])
    i = 0
    while len(out) < count:
        i += 1
        w = r.choice(_WORDS)
        k = r.random()
        if k < 0.35:  # a plain name: file or folder at any depth
            out.append(f"{w}-{i}" + r.choice(("", ".tmp", ".bak", ".old", ".cache")))
        elif k < 0.6:  # a glob on the extension
            out.append(f"*.{w[:3]}{i}")
        elif k < 0.8:  # a folder rule
            out.append(f"{w}-out{i}/")
        elif k < 0.98:  # a path: anchored by its "/" and "*."
            out.append(f"{r.choice(('docs', 'src', 'assets'))}/{w}{i}/*."
                       f"{r.choice(('md', 'png', 'o'))}")
        else:  # a negation
            out.append(f"!keep_{w}{i}.txt")
    return out


class Sandbox:
    def __init__(self, work, binary, version):
        self.top = tempfile.mkdtemp(prefix="ignore-rules-", dir=work)
        self.binary = binary
        home = os.path.join(self.top, "home")
        root = os.path.join(home, "tamberlock")
        self.project = os.path.join(root, "proj")
        self.cache = os.path.join(self.top, "xdg-cache")
        bindir = os.path.join(self.top, "bin")
        tmp = os.path.join(self.top, "tmp")
        for d in (self.project, self.cache, bindir, tmp):
            os.makedirs(d)
        with open(os.path.join(root, "update.txt"), "w") as f:
            f.write(version + "\n" + time.strftime("%Y%m%d", time.gmtime()))
        editor = os.path.join(bindir, "editor")
        with open(editor, "w") as f:
            f.write('#!/bin/sh\necho "benchmark save" > "$1"\n')
        os.chmod(editor, 0o755)
        drop = ("SNAP_USER_COMMON", "EDITOR", "VISUAL", "PAGER", "NO_COLOR", "FORCE_COLOR",
                "COLORTERM", "TERM")
        env = {k: v for k, v in os.environ.items() if k not in drop}
        env.update(HOME=home, PATH=bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
                   TMPDIR=tmp, LC_ALL="C.UTF-8", VISUAL=editor, XDG_CACHE_HOME=self.cache,
                   TAMBERLOCK_UPDATE_URL="http://127.0.0.1:9")
        self.env = env

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def run(self, *args):
        """(seconds, CPU seconds, stdout) of one run, which must succeed."""
        with tempfile.TemporaryFile(dir=self.top) as out, \
                tempfile.TemporaryFile(dir=self.top) as err:
            start = time.perf_counter()
            p = subprocess.Popen([self.binary, *args], cwd=self.project, env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            _, status, usage = os.wait4(p.pid, 0)
            seconds = time.perf_counter() - start
            p.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            text = out.read().decode("utf-8", "replace")
            if p.returncode != 0:
                sys.exit(f"{args} ended with status {p.returncode}:\n"
                         f"{text[-2000:]}{err.read().decode(errors='replace')[-2000:]}")
        return seconds, usage.ru_utime + usage.ru_stime, text

    def drop_cache(self):
        shutil.rmtree(self.cache)
        os.makedirs(self.cache)


def listed(out):
    """The paths `iw` lists: its lines that start with "/" once trimmed."""
    return sorted(ln.strip() for ln in out.splitlines() if ln.strip().startswith("/"))


def load():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--work", help="folder for the sandbox (default: the system's temporary folder)")
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--counts", default="0,1000,10000,30000",
                    help="rule counts, comma-separated; the first is the reference")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seed", type=int, default=20261216)
    args = ap.parse_args()
    counts = [int(c) for c in args.counts.split(",")]
    if args.files < 100 or args.runs < 1 or not counts:
        sys.exit("--files must be at least 100, --runs at least 1, --counts not empty")
    binary = os.path.abspath(args.binary)
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = os.path.abspath(args.work) if args.work else None
    if work:
        if os.path.commonpath([work, repo]) == repo:
            sys.exit("the work folder must lie outside the repository")
        os.makedirs(work, exist_ok=True)
    elif os.path.commonpath([os.path.abspath(tempfile.gettempdir()), repo]) == repo:
        sys.exit("the temporary folder lies inside the repository: give --work")

    box = Sandbox(work, binary, repo_version(repo))
    try:
        r = random.Random(args.seed)
        ignored, made = make_project(box.project, args.files, r)
        ignore_txt = os.path.join(box.project, "ignore.txt")
        open(ignore_txt, "w").close()
        time.sleep(SETTLE)
        save_s, _, _ = box.run("sw")
        print(f"{time.strftime('%Y-%m-%d %H:%M')}; {made} files; first save (no rules) "
              f"{save_s:.2f} s; load {load()}", flush=True)

        lists = {}
        longest = max(counts)
        every = rules(longest, random.Random(args.seed + 1))
        for c in counts:
            lists[c] = every[:c]  # each list a prefix of the longest one

        def measure(count, drop):
            text = "".join(rule + "\n" for rule in lists[count])
            with open(ignore_txt, "w") as f:
                f.write(text)
            time.sleep(SETTLE)
            want = sorted((ignored if count else []) + (["/ignore.txt"] if count else []))
            times = []
            cpu = []
            for i in range(args.runs + 1):  # run 0 is the warm-up
                if drop:
                    box.drop_cache()
                seconds, cpu_seconds, out = box.run("iw")
                got = listed(out)
                if got != want:
                    sys.exit(f"iw with {count} rules listed {got[:20]}, expected {want}")
                if i > 0:
                    times.append(seconds)
                    cpu.append(cpu_seconds)
            return (statistics.median(times), min(times), max(times), statistics.median(cpu),
                    len(text))

        rows = []
        for c in counts:
            rows.append((f"{c:,}", "kept") + measure(c, False))
            print(f"  {c} rules, cache kept: done (load {load()})", flush=True)
        for c in sorted({counts[0], longest}):
            rows.append((f"{c:,}", "deleted") + measure(c, True))
            print(f"  {c} rules, cache deleted: done (load {load()})", flush=True)

        print(f"\niw on {made} files; median of {args.runs} runs after one warm-up; "
              f"ratio to {counts[0]:,} rules with the same cache handling; load after {load()}")
        print("CPU: user + system time of iw (median), less disturbed by other work on the machine")
        print(f"| {'Rules':>6} | {'ignore.txt':>10} | {'Cache':<7} | {'iw (median)':>11} "
              f"| {'min-max':>15} | {'Ratio':>6} | {'CPU':>9} | {'Ratio':>6} |")
        print(f"|{'-' * 8}|{'-' * 12}|{'-' * 9}|{'-' * 13}|{'-' * 17}|{'-' * 8}|{'-' * 11}"
              f"|{'-' * 8}|")
        ref = {cache: (med, cpu) for label, cache, med, _, _, cpu, _ in rows
               if label == f"{counts[0]:,}"}
        for label, cache, med, lo, hi, cpu, size in rows:
            print(f"| {label:>6} | {size / 1024:>7.0f} KB | {cache:<7} | {med * 1000:>8.1f} ms "
                  f"| {lo * 1000:>6.1f}-{hi * 1000:>6.1f} ms | {med / ref[cache][0]:>5.2f}x "
                  f"| {cpu * 1000:>6.1f} ms | {cpu / ref[cache][1]:>5.2f}x |")
    finally:
        box.close()


if __name__ == "__main__":
    sys.exit(main())
