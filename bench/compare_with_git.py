#!/usr/bin/env python3
"""Whole-process comparison of tamberlock with git on the same trees.

Two corpora, each copied into a throwaway project under a sandbox HOME:
  generated  a seeded source-like tree (default 100,000 files, about 1 GB;
             --files N scales it), built once and cached in the work folder
  tree       a real tree (default /usr/include), copied with its links

git works on the same project folder (GIT_DIR and GIT_WORK_TREE point at a
git folder beside it), so both programs always see the same files. Each step
runs one untimed warm-up of each program, then --runs timed runs alternating
tamberlock and git; the table shows the medians, the ratio tamberlock/git and
the target ratio.

  first save   sw (message by a fake editor)   git add -A && git commit
  status       iw, nothing changed              git status
  second save  sw after 10 fresh edits          git add -A && git commit
  vofc         vofc A B                         git diff --name-status A B
  vclc         vclc FILE (one edited file)      git diff FILE
  volc         volc A B FILE                    git diff A B -- FILE
  rlsf         rlsf FILE (after an edit)        git checkout -- FILE
  rls          rls (after a one-file edit)      git checkout -f

For rls (and git checkout -f) the script also counts the files whose mtime or
inode changed. Peak resident memory is shown for every step (GNU time's %M,
run around both programs alike; wait4's ru_maxrss when /usr/bin/time is missing).

usage: bench/compare_with_git.py BUILD/tamberlock [--work DIR] [--files N]
           [--corpus generated|tree|both] [--tree /usr/include] [--runs 5]
           [--no-cache] [--no-settle]

The work folder (default: tamberlock-bench in the system's temporary folder)
keeps the generated corpora between runs of the script; each session's
project, stores and sandbox live in a folder below it that is removed at the
end. tamberlock's XDG_CACHE_HOME is kept for all runs of a session, as a
user's would be, and the size of the cache files it holds at the end is
printed; --no-cache gives every tamberlock run a fresh empty one instead.

Every run starts after a sync, so that what earlier runs wrote is on the
disk: a first save writes the whole project again, and until that reaches
the disk a program that flushes its own writes (tamberlock does, before a
save point is recorded; git by default does not) waits for the rest as
well. --no-settle leaves that out.

Nor does a run start while a `git gc` runs: after a commit of many new
objects (every first save, on a fresh repository) git starts its automatic
gc in the background, which packs the whole project for tens of seconds.
Timing the next steps beside it would time both programs on a machine with
a core taken. The script waits for it to end (and says how long, at the
end); git's own time to start it stays in its commit.
"""

import argparse
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GENERATOR_VERSION = 1
SIZE_LIMIT = 700000  # files above it are never saved by tamberlock
VERSION = "1.24"  # project(tamberlock VERSION ...) in CMakeLists.txt: the seeded cache holds it

# GNU time gives each program's own peak RSS; without it wait4's figure is
# at least that of the Python process that forked the program.
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

TARGETS = {
    "first save": 0.5, "status": 1.0, "second save": 1.0, "vofc": 1.5, "vclc": 2.0,
    "volc": 2.0, "rlsf": 2.0, "rls": 1.5,
}

# ---------------------------------------------------------------- the corpus

_WORDS = ("alpha beta gamma delta node tree list map buffer stream parse emit read write "
          "open close index table entry store load save state cache queue frame block "
          "token scan walk path name size count value result status error config option "
          "module handle context request reply server client thread lock event signal "
          "range slice chunk piece record field key hash digest format text line word").split()
_TYPES = ("int", "size_t", "bool", "char*", "std::string", "uint64_t", "double", "auto", "void")
_EXTS = (".c", ".h", ".cpp", ".hpp", ".py", ".txt", ".md", ".json", ".rs", ".go")


def _ident(r):
    n = r.randint(1, 3)
    return "_".join(r.choice(_WORDS) for _ in range(n))


def _line_pool(r, count):
    """Source-like lines: declarations, calls, conditions, comments, braces."""
    lines = []
    for _ in range(count):
        indent = " " * (2 * r.randint(0, 4))
        k = r.random()
        if k < 0.25:
            s = f"{r.choice(_TYPES)} {_ident(r)} = {_ident(r)}({_ident(r)}, {r.randint(0, 999)});"
        elif k < 0.45:
            s = f"if ({_ident(r)} {r.choice(('==', '!=', '<', '>='))} {_ident(r)}) {{"
        elif k < 0.6:
            s = f"{_ident(r)}.{_ident(r)}({_ident(r)});"
        elif k < 0.72:
            s = "// " + " ".join(r.choice(_WORDS) for _ in range(r.randint(3, 12)))
        elif k < 0.82:
            s = "}"
        elif k < 0.9:
            s = f"return {_ident(r)};"
        elif k < 0.95:
            s = ""
            indent = ""
        else:
            s = f"{r.choice(_TYPES)} {_ident(r)}({r.choice(_TYPES)} {_ident(r)}) {{"
        lines.append(indent + s)
    return "\n".join(lines) + "\n"


def _file_size(r):
    """Sizes of a source tree: mostly 1-20 KB, some small, a few up to 600 KB."""
    u = r.random()
    if u < 0.18:
        lo, hi = 150, 1000
    elif u < 0.91:
        lo, hi = 1000, 20000
    elif u < 0.992:
        lo, hi = 20000, 80000
    else:
        lo, hi = 80000, 600000
    return int(math.exp(r.uniform(math.log(lo), math.log(hi))))


def _folders(r, files):
    """Folder paths (depth 3 to 6) with a file count each (10 to 60) adding up to `files`."""
    out = []
    left = files
    top = 0
    while left > 0:
        top += 1
        stack = [(f"{r.choice(_WORDS)}_{top:03d}", 1)]
        while stack and left > 0:
            path, depth = stack.pop()
            if depth >= 3:
                n = min(left, r.randint(10, 60))
                out.append((path, n))
                left -= n
            if depth < 3:
                kids = r.randint(2, 4)
            elif depth < 6:
                kids = r.choice((0, 0, 1, 1, 2, 3)) if depth == 3 else r.choice((0, 0, 1, 2, 2))
            else:
                kids = 0
            names = set()
            while len(names) < kids:
                names.add(r.choice(_WORDS) + ("" if r.random() < 0.5 else str(r.randint(1, 9))))
            for name in sorted(names, reverse=True):
                stack.append((path + "/" + name, depth + 1))
    return out


def generate_corpus(dest, files, seed, dup_share):
    r = random.Random(seed)
    pool = _line_pool(r, 40000)
    made = []  # (path, size) of the files with contents of their own
    total = dups = 0
    for folder, n in _folders(r, files):
        os.makedirs(os.path.join(dest, folder))
        names = set()
        while len(names) < n:
            names.add(_ident(r) + r.choice(_EXTS))
        for name in sorted(names):
            rel = folder + "/" + name
            path = os.path.join(dest, rel)
            if made and r.random() < dup_share:
                src = made[r.randrange(len(made))]
                shutil.copyfile(src, path)
                dups += 1
                total += os.path.getsize(path)
                continue
            size = _file_size(r)
            parts = [f"// {rel} {r.getrandbits(64):016x}\n"]
            have = len(parts[0])
            while have < size:
                start = pool.find("\n", r.randrange(len(pool) - 4000)) + 1
                piece = pool[start:pool.find("\n", start + r.randint(100, 3000)) + 1]
                parts.append(piece)
                have += len(piece)
            data = "".join(parts).encode()[:size]
            with open(path, "wb") as f:
                f.write(data)
            made.append(path)
            total += len(data)
    return {"files": files, "duplicates": dups, "bytes": total}


def cached_corpus(work, files, seed, dup_share):
    key = f"generated-v{GENERATOR_VERSION}-{files}-{seed}-{dup_share}"
    dest = os.path.join(work, "corpus", key)
    done = os.path.join(work, "corpus", key + ".json")
    if os.path.exists(done):
        with open(done) as f:
            return dest, json.load(f)
    shutil.rmtree(dest, ignore_errors=True)
    print(f"generating {files} files into the cache ({key}) ...", flush=True)
    start = time.perf_counter()
    info = generate_corpus(dest, files, seed, dup_share)
    print(f"  done in {time.perf_counter() - start:.0f} s", flush=True)
    with open(done, "w") as f:
        json.dump(info, f)
    return dest, info


# ---------------------------------------------------------------- running

class Session:
    """One throwaway HOME with the project, its store and git's folder."""

    def __init__(self, work, binary, no_cache):
        self.top = tempfile.mkdtemp(prefix="session-", dir=work)
        self.binary = binary
        self.no_cache = no_cache
        self.home = os.path.join(self.top, "home")
        self.root = os.path.join(self.home, "tamberlock")
        self.project = os.path.join(self.root, "proj")
        self.store = self.project + "_tmbr"
        self.gitdir = os.path.join(self.top, "git")
        bindir = os.path.join(self.top, "bin")
        tmp = os.path.join(self.top, "tmp")
        self.cache = os.path.join(self.top, "xdg-cache")
        for d in (self.root, bindir, tmp, self.cache):
            os.makedirs(d)
        with open(os.path.join(self.root, "update.txt"), "w") as f:
            f.write(VERSION + "\n" + time.strftime("%Y%m%d", time.gmtime()))
        self._script(os.path.join(bindir, "editor"), 'echo "benchmark save" > "$1"')
        self._script(os.path.join(bindir, "more"), "cat >/dev/null")
        self.log = os.path.join(self.top, "stderr.txt")
        self.rss = os.path.join(self.top, "rss.txt")
        self.caches = 0
        drop = ("SNAP_USER_COMMON", "EDITOR", "PAGER", "GIT_PAGER", "NO_COLOR", "FORCE_COLOR",
                "COLORTERM", "TERM")
        base = {k: v for k, v in os.environ.items() if k not in drop and not k.startswith("GIT_")}
        base.update(HOME=self.home, PATH=bindir + os.pathsep + base.get("PATH", "/usr/bin:/bin"),
                    TMPDIR=tmp, LC_ALL="C.UTF-8")
        self.tenv = dict(base, VISUAL=os.path.join(bindir, "editor"),
                         TAMBERLOCK_UPDATE_URL="http://127.0.0.1:9", XDG_CACHE_HOME=self.cache)
        self.genv = dict(base, GIT_DIR=self.gitdir, GIT_WORK_TREE=self.project,
                         GIT_AUTHOR_NAME="b", GIT_AUTHOR_EMAIL="b@b", GIT_COMMITTER_NAME="b",
                         GIT_COMMITTER_EMAIL="b@b", GIT_PAGER="cat", GIT_CONFIG_NOSYSTEM="1",
                         GIT_CONFIG_GLOBAL=os.devnull)

    @staticmethod
    def _script(path, body):
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def _run(self, argv, env, shell=False, stdin=b""):
        """Runs one process to its end: (seconds, peak RSS in KB, stdout)."""
        out = tempfile.TemporaryFile(dir=self.top)
        if shell:
            argv, shell = ["/bin/sh", "-c", argv], False
        if TIME:  # its peak RSS is the program's own, not that of a copy of Python
            argv = [TIME, "-o", self.rss, "-f", "%M", *argv]
        with open(self.log, "wb") as err:
            start = time.perf_counter()
            p = subprocess.Popen(argv, cwd=self.project, env=env,
                                 stdin=subprocess.PIPE, stdout=out, stderr=err)
            p.stdin.write(stdin)
            p.stdin.close()
            _, status, usage = os.wait4(p.pid, 0)
            seconds = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
        if p.returncode != 0:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                sys.exit(f"{argv} ended with status {p.returncode}:\n{text[-2000:]}{f.read()[-2000:]}")
        kb = usage.ru_maxrss
        if TIME:
            with open(self.rss) as f:
                kb = int(f.read().split()[-1])
        return seconds, kb, text

    def tmbr(self, *args):
        env = self.tenv
        if self.no_cache:
            self.caches += 1
            fresh = os.path.join(self.top, f"xdg-cache-{self.caches}")
            os.makedirs(fresh)
            env = dict(env, XDG_CACHE_HOME=fresh)
        return self._run([self.binary, *args], env)

    def git(self, cmd):
        return self._run(cmd, self.genv, shell=isinstance(cmd, str))

    def git_out(self, *args):
        return subprocess.run(["git", *args], cwd=self.project, env=self.genv, check=True,
                              capture_output=True, text=True).stdout.strip()


def snapshot(folder):
    """(mtime_ns, inode) of every entry below `folder`."""
    out = {}
    for d, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(d, n)
            st = os.lstat(p)
            out[p] = (st.st_mtime_ns, st.st_ino)
    return out


def touched(before, after):
    return sum(1 for p in set(before) | set(after) if before.get(p) != after.get(p))


class Editor:
    """Deterministic edits of the project's files, the same for both programs."""

    def __init__(self, project, seed):
        self.r = random.Random(seed)
        self.files = []
        for d, _, names in os.walk(project):
            for n in names:
                p = os.path.join(d, n)
                if n != "ignore.txt" and not os.path.islink(p) and \
                        os.path.getsize(p) < SIZE_LIMIT - 1000:
                    self.files.append(p)
        self.files.sort()
        self.batch = 0

    @staticmethod
    def same_size(path, at=0.5):
        with open(path, "r+b") as f:
            data = f.read()
            pos = int(len(data) * at)
            old = data[pos:pos + 8]
            f.seek(pos)
            f.write(bytes(0x79 if b == 0x78 else 0x78 for b in old))

    def edit(self, path, kind):
        if kind == 0:
            self.same_size(path, self.r.uniform(0.1, 0.9))
            return
        with open(path, "rb") as f:
            data = f.read()
        line = f"/* edit {self.batch} {self.r.getrandbits(32):08x} */\n".encode()
        if kind == 1:
            data += line
        elif kind == 2:
            cut = data.find(b"\n", len(data) // 2) + 1
            data = data[:cut] + line * 3 + data[cut:]
        else:
            cut = data.find(b"\n", len(data) // 3) + 1
            end = data.find(b"\n", cut + 200) + 1 if cut else 0
            data = data[:cut] + data[end:] if 0 < cut < end else data + line
        with open(path, "wb") as f:
            f.write(data)

    def ten(self):
        """Ten edits to ten files not edited before: five keep the size."""
        self.batch += 1
        picked = self.r.sample(self.files, 10)
        for p in picked:
            self.files.remove(p)
        for i, p in enumerate(picked):
            self.edit(p, 0 if i % 2 == 0 else 1 + (i // 2) % 3)
        return picked

    def pick(self, lo, hi):
        """A file not edited yet with a size in [lo, hi), else the largest one left."""
        fits = [p for p in self.files if lo <= os.path.getsize(p) < hi]
        p = self.r.choice(fits) if fits else max(self.files, key=os.path.getsize)
        self.files.remove(p)
        return p


def background_gc():
    """The process ids of any `git gc` running on this machine."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if words and os.path.basename(words[0]) == b"git" and b"gc" in words[1:]:
            found.append(int(pid))
    return found


GC_WAITED = [0.0]  # seconds spent waiting for a background gc to end


def wait_for_gc(limit=600):
    start = time.perf_counter()
    while background_gc() and time.perf_counter() - start < limit:
        time.sleep(0.2)
    GC_WAITED[0] += time.perf_counter() - start


def bench(s, editor, runs, settle_writes):
    """Runs every step; returns {step: {"t": [(s, kb)], "g": [...], ...}}."""
    res = {}

    def settle():
        wait_for_gc()
        # What earlier runs wrote (a first save writes the whole project
        # again) reaches the disk before the next run starts: a program that
        # flushes its own writes (tamberlock does; git by default does not)
        # would otherwise wait for the other's as well.
        if settle_writes:
            os.sync()

    def step(name, t_cmd, g_cmd, before_t=None, before_g=None, check=None):
        d = res[name] = {"t": [], "g": []}
        for i in range(runs + 1):  # run 0 is the warm-up
            if before_t:
                before_t()
            settle()
            tsec, tkb, tout = t_cmd()
            if before_g:
                before_g()
            settle()
            gsec, gkb, gout = g_cmd()
            if i == 0 and check:
                check(tout, gout)
            if i > 0:
                d["t"].append((tsec, tkb))
                d["g"].append((gsec, gkb))
        print(f"  {name}: done", flush=True)

    commit = "git add -A && git commit -q -m m"
    saves = []  # (save point name, git commit) made in the same state

    def fresh_store():
        shutil.rmtree(s.store, ignore_errors=True)

    def fresh_git():
        shutil.rmtree(s.gitdir, ignore_errors=True)
        subprocess.run(["git", "init", "-q"], cwd=s.project, env=s.genv, check=True)

    step("first save", lambda: s.tmbr("sw"), lambda: s.git(commit), fresh_store, fresh_git)
    saves.append(("SAVE_1", s.git_out("rev-parse", "HEAD")))

    def same_status(tout, gout):
        if gout.strip():
            sys.exit(f"git status is not clean after the first save:\n{gout[:500]}")
        if "no changes" not in tout:  # links to folders, say, are listed as new every time
            lines = " ".join(ln.strip() for ln in tout.splitlines() if ln.strip())
            print(f"    iw after the first save: {lines[:300]}")

    step("status", lambda: s.tmbr("iw"), lambda: s.git(["git", "status"]),
         check=lambda t, g: same_status(t, s.git_out("status", "--porcelain")))

    last_batch = []

    def second_t():
        last_batch[:] = editor.ten()
        return s.tmbr("sw")

    def second_g():
        r = s.git(commit)
        saves.append((f"SAVE_{len(saves) + 1}", s.git_out("rev-parse", "HEAD")))
        return r

    step("second save", second_t, second_g)
    (a_name, a_git), (b_name, b_git) = saves[0], saves[-1]

    def same_lists(tout, gout):
        t_lines = [ln for ln in tout.splitlines() if ln.strip().startswith("/")]
        g_lines = gout.splitlines()
        print(f"    vofc listed {len(t_lines)} files, git diff --name-status {len(g_lines)}")

    step("vofc", lambda: s.tmbr("vofc", a_name, b_name),
         lambda: s.git(["git", "diff", "--name-status", a_git, b_git]), check=same_lists)

    rel = lambda p: os.path.relpath(p, s.project)  # noqa: E731
    vfile = rel(last_batch[1])  # grew by one line in the last save
    step("volc", lambda: s.tmbr("volc", a_name, b_name, vfile),
         lambda: s.git(["git", "diff", a_git, b_git, "--", vfile]))

    one = editor.pick(20000, 80000)
    with open(one, "rb") as f:
        original = f.read()

    def edit_one():  # the same edit from the saved content, every time
        with open(one, "wb") as f:
            f.write(original)
        Editor.same_size(one, 0.3)
        with open(one, "ab") as f:
            f.write(b"/* one more line */\n")

    edit_one()
    step("vclc", lambda: s.tmbr("vclc", rel(one)), lambda: s.git(["git", "diff", rel(one)]))
    step("rlsf", lambda: s.tmbr("rlsf", rel(one)),
         lambda: s.git(["git", "checkout", "--", rel(one)]), edit_one, edit_one)

    counts = {"t": [], "g": []}

    def counted(who, run):
        def go():
            before = snapshot(s.project)
            r = run()
            counts[who].append(touched(before, snapshot(s.project)))
            return r
        return go

    step("rls", counted("t", lambda: s.tmbr("rls")), counted("g", lambda: s.git(["git", "checkout", "-f"])),
         edit_one, edit_one)
    with open(one, "rb") as f:
        if f.read() != original:
            sys.exit("rls or git checkout -f did not put the edited file back")
    res["rls"]["touched"] = counts
    res["edited"] = {"vclc/rlsf/rls": (rel(one), len(original)),
                     "volc": (vfile, os.path.getsize(os.path.join(s.project, vfile)))}
    return res


def load():
    return open("/proc/loadavg").read().split()[:3] if os.path.exists("/proc/loadavg") else "?"


def report(title, res, runs):
    print(f"\n{title}")
    print(f"{runs} timed runs each after one warm-up, alternating; medians in seconds; "
          "peak RSS in MB (largest of the runs)")
    print(f"{'step':<12} {'tamberlock':>10} {'git':>8} {'ratio':>6} {'target':>7} {'met':>4}"
          f" {'tmbr MB':>8} {'git MB':>7}")
    for name, target in TARGETS.items():
        d = res[name]
        t = statistics.median(x[0] for x in d["t"])
        g = statistics.median(x[0] for x in d["g"])
        tm = max(x[1] for x in d["t"]) / 1024
        gm = max(x[1] for x in d["g"]) / 1024
        ok = "yes" if t / g <= target else "NO"
        print(f"{name:<12} {t:>10.3f} {g:>8.3f} {t / g:>6.2f} {'<= ' + str(target):>7} {ok:>4}"
              f" {tm:>8.1f} {gm:>7.1f}")
    c = res["rls"]["touched"]
    print(f"files touched (mtime or inode changed) after a one-file edit: rls {c['t']}, "
          f"git checkout -f {c['g']} (target for rls: 1)")
    for what, (path, size) in res["edited"].items():
        print(f"file for {what}: {path} ({size} bytes)")
    print(f"waited {GC_WAITED[0]:.0f} s in all for git's background gc to end before runs")


def run_corpus(args, binary, title, fill):
    s = Session(args.work, binary, args.no_cache)
    try:
        start = time.perf_counter()
        info = fill(s.project)
        with open(os.path.join(s.project, "ignore.txt"), "w"):
            pass
        print(f"{title}: {info}; copied in {time.perf_counter() - start:.0f} s; "
              f"load {' '.join(load())}", flush=True)
        editor = Editor(s.project, args.seed + 1)
        res = bench(s, editor, args.runs, not args.no_settle)
        report(title + f" (load before {' '.join(info.get('load', []))}, after {' '.join(load())})",
               res, args.runs)
        if not args.no_cache:  # what the caches take on disk at the end
            sizes = sorted((os.path.splitext(n)[1], os.path.getsize(os.path.join(d, n)))
                           for d, _, names in os.walk(s.cache) for n in names)
            print("cache files: " + (", ".join(f"{k} {b / 1e6:.2f} MB" for k, b in sizes) or "none"))
        return res
    finally:
        s.close()


def tree_info(folder):
    files = links = size = 0
    for d, dirs, names in os.walk(folder):
        links += sum(1 for n in dirs if os.path.islink(os.path.join(d, n)))
        for n in names:
            p = os.path.join(d, n)
            if os.path.islink(p):
                links += 1
            else:
                files += 1
                size += os.path.getsize(p)
    return {"files": files, "links": links, "bytes": size}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "tamberlock-bench"),
                    help="throwaway folder; keeps the generated corpora between runs")
    ap.add_argument("--corpus", choices=("generated", "tree", "both"), default="both")
    ap.add_argument("--files", type=int, default=100000, help="files of the generated corpus")
    ap.add_argument("--seed", type=int, default=20261216)
    ap.add_argument("--duplicates", type=float, default=0.25,
                    help="share of generated files that copy another file's content")
    ap.add_argument("--tree", default="/usr/include")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-cache", action="store_true",
                    help="a fresh empty XDG_CACHE_HOME for every tamberlock run")
    ap.add_argument("--no-settle", action="store_true",
                    help="start each run without first flushing what earlier runs wrote")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    args.work = os.path.abspath(args.work)
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if os.path.commonpath([args.work, repo]) == repo:
        sys.exit("the work folder must lie outside the repository")
    os.makedirs(args.work, exist_ok=True)
    git_version = subprocess.run(["git", "--version"], capture_output=True, text=True).stdout
    print(f"{time.strftime('%Y-%m-%d %H:%M')}; {git_version.strip()}; "
          f"{'--no-cache' if args.no_cache else 'cache kept'}; "
          f"{'no sync before runs' if args.no_settle else 'sync before each run'}; "
          f"load {' '.join(load())}")

    if args.corpus in ("generated", "both"):
        src, info = cached_corpus(args.work, args.files, args.seed, args.duplicates)

        def fill(project):
            subprocess.run(["cp", "-a", src, project], check=True)
            return dict(info, load=load())

        run_corpus(args, binary, f"generated corpus, {args.files} files, seed {args.seed}", fill)
    if args.corpus in ("tree", "both"):
        def fill(project):
            shutil.copytree(args.tree, project, symlinks=True)
            return dict(tree_info(project), load=load())

        run_corpus(args, binary, f"tree {args.tree}", fill)


if __name__ == "__main__":
    sys.exit(main())
