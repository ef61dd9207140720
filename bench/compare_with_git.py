#!/usr/bin/env python3
"""Whole-process comparison of tamberlock with git on the same real tree.

Copies a tree (default /usr/include) into a throwaway project under a
temporary HOME, then times, alternating the two programs in one run:
  first save   tamberlock sw           vs  git add -A && git commit
  status       tamberlock iw           vs  git status      (after changing 10 files)
  second save  tamberlock sw           vs  git add -A && git commit
and prints the medians and the ratios tamberlock/git.

usage: bench/compare_with_git.py BUILD/tamberlock [--tree /usr/include] [--runs 5]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd, cwd, env):
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, shell=isinstance(cmd, str))
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--tree", default="/usr/include")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)

    top = tempfile.mkdtemp(prefix="tmbr-vs-git-")
    try:
        home = os.path.join(top, "home")
        root = os.path.join(home, "tamberlock")
        project = os.path.join(root, "proj")
        store = project + "_tmbr"
        gitdir = os.path.join(top, "git")
        os.makedirs(root)
        shutil.copytree(args.tree, project, symlinks=True)
        with open(os.path.join(project, "ignore.txt"), "w"):
            pass
        with open(os.path.join(root, "update.txt"), "w") as f:
            f.write("1.24\n" + time.strftime("%Y%m%d"))
        editor = os.path.join(top, "editor.sh")
        with open(editor, "w") as f:
            f.write('#!/bin/sh\necho "benchmark save" > "$1"\n')
        os.chmod(editor, 0o755)
        env = dict(os.environ, HOME=home, VISUAL=editor, GIT_DIR=gitdir, GIT_WORK_TREE=project,
                   GIT_AUTHOR_NAME="b", GIT_AUTHOR_EMAIL="b@b", GIT_COMMITTER_NAME="b",
                   GIT_COMMITTER_EMAIL="b@b", TAMBERLOCK_UPDATE_URL="http://127.0.0.1:9")
        env.pop("SNAP_USER_COMMON", None)
        env.pop("EDITOR", None)
        files = sorted(os.path.join(d, n) for d, _, ns in os.walk(project) for n in ns
                       if not os.path.islink(os.path.join(d, n)))
        count = len(files)
        size = sum(os.path.getsize(p) for p in files)
        git_commit = "git add -A && git commit -q -m m"

        first = {"tamberlock": [], "git": []}
        for _ in range(args.runs):
            shutil.rmtree(store, ignore_errors=True)
            first["tamberlock"].append(timed([binary, "sw"], project, env))
            shutil.rmtree(gitdir, ignore_errors=True)
            subprocess.run(["git", "init", "-q"], cwd=project, env=env, check=True)
            first["git"].append(timed(git_commit, project, env))

        # Change 10 files spread over the tree, then snapshot both stores.
        for p in files[:: max(1, count // 10)][:10]:
            with open(p, "ab") as f:
                f.write(b"\n/* changed */\n")
        store_snap, git_snap = store + ".snap", gitdir + ".snap"
        shutil.copytree(store, store_snap)
        shutil.copytree(gitdir, git_snap)

        status = {"tamberlock": [], "git": []}
        for _ in range(args.runs):
            status["tamberlock"].append(timed([binary, "iw"], project, env))
            status["git"].append(timed(["git", "status", "--porcelain"], project, env))

        second = {"tamberlock": [], "git": []}
        for _ in range(args.runs):
            shutil.rmtree(store)
            shutil.copytree(store_snap, store)
            second["tamberlock"].append(timed([binary, "sw"], project, env))
            shutil.rmtree(gitdir)
            shutil.copytree(git_snap, gitdir)
            second["git"].append(timed(git_commit, project, env))

        print(f"tree: {args.tree}: {count} files, {size / 1e6:.1f} MB; {args.runs} runs each, "
              "alternating; medians in seconds")
        print(f"{'step':<12} {'tamberlock':>10} {'git':>8} {'ratio':>6}")
        for label, d in (("first save", first), ("status", status), ("second save", second)):
            t = statistics.median(d["tamberlock"])
            g = statistics.median(d["git"])
            print(f"{label:<12} {t:>10.3f} {g:>8.3f} {t / g:>6.2f}")
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
