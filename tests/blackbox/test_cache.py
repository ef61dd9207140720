"""The caches in the user's cache folder only ever make a command faster.

Every case builds the same project in two sandboxes and applies the same
steps to both. The cached side keeps one cache folder for all its commands;
the other side gets a fresh, empty cache folder for every command, so it never
has a cache to trust. Each command's output and exit status must be the same
on both sides, and at the end so must the stores (files/, trees/, logs.json)
and the working folders after `rls`.

A cache entry is trusted only once the file's times lie more than 2 seconds
behind the moment it was taken, and a file's change time cannot be set back:
the steps after a SETTLE mark run after a pause, all cases sharing it.
"""

import concurrent.futures
import json
import os
import random
import re
import shutil
import stat
import struct
import tempfile
import time
import unittest

from harness import IS_WINDOWS, Run, Sandbox, SandboxTest
from store_check import blob, load_log, load_tree

# Longer than the file system time granularity a cache entry allows for.
SETTLE_SECONDS = 2.2
SETTLE = "settle"
# Where the caches lie under the user's cache folder.
CACHE_SUBFOLDER = "tamberlock"
CACHE_NAME = re.compile(r"^[0-9a-f]{16}\.(work|blobs|trees)$")
MAGICS = {"work": b"TMBRWORK", "blobs": b"TMBRBLOB", "trees": b"TMBRTREE"}
VERSIONS = {"work": 2, "blobs": 1, "trees": 1}  # the format each kind is written in now
# A save point's time is the clock's: the two sides may straddle a second.
DATETIME = re.compile(rb'"datetime":"[^"]*"')

FILES = {
    "ignore.txt": "*.log\n",
    "a.txt": "alpha one\n",
    "b.txt": "bravo two\n",
    "sub/c.txt": "charlie three\n",
    "sub/deep/d.bin": bytes(range(256)) * 8,
    "same1.txt": "twin\n",
    "same2.txt": "twin\n",
    "x.log": "not saved\n",
}
# Times set on the files of a new project: an edit that restores them puts
# the file back to a time far behind every cache entry.
AGE_NS = 60 * 10**9


def snapshot(folder):
    """Relative path -> (bytes, mode) for files, "folder" for folders."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, folder)
            if os.path.isdir(full):
                out[rel] = "folder"
            else:
                with open(full, "rb") as f:
                    out[rel] = (f.read(), stat.S_IMODE(os.lstat(full).st_mode))
    return out


def store_state(project):
    """The store's files and trees by name, and logs.json with its times
    masked."""
    store = project + "_tmbr"
    state = {}
    for sub in ("files", "trees"):
        folder = os.path.join(store, sub)
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else None
        state[sub] = names and {n: Sandbox.read(os.path.join(folder, n)) for n in names}
    log = os.path.join(store, "logs.json")
    state["logs.json"] = (DATETIME.sub(b'"datetime":"-"', Sandbox.read(log))
                          if os.path.exists(log) else None)
    return state


def cache_files(folder):
    sub = os.path.join(folder, CACHE_SUBFOLDER)
    if not os.path.isdir(sub):
        return []
    return sorted(os.path.join(sub, n) for n in os.listdir(sub) if CACHE_NAME.match(n))


# The two sides of a case or walk run each step at the same time: they share
# nothing, and a start is slow (under Wine or a sanitizer).
_BOTH = concurrent.futures.ThreadPoolExecutor(max_workers=2)


def on_both(action, sides):
    """action(side) for every side, at once; their results in order."""
    futures = [_BOTH.submit(action, side) for side in sides]
    return [future.result() for future in futures]


class Side:
    """One sandbox's copy of a case's project. `cached`: one cache folder for
    every command; otherwise a fresh one each time."""

    def __init__(self, sb, name, cached):
        self.sb = sb
        self.name = name
        self.cached = cached
        self.project = os.path.join(sb.root, name)
        self.cache = os.path.join(sb.top, "caches", name)
        self.aside = os.path.join(sb.top, "aside", name)

    def path(self, rel):
        return os.path.join(self.project, *rel.split("/"))

    def create(self, files):
        self.sb.project(self.name, files)
        for rel in files:
            st = os.stat(self.path(rel))
            os.utime(self.path(rel), ns=(st.st_atime_ns - AGE_NS, st.st_mtime_ns - AGE_NS))

    def run(self, *args, cache=None, message=None):
        """Runs a command in the project; `cache` names another cache folder
        (under the sandbox) for the cached side."""
        if not self.cached:
            folder = tempfile.mkdtemp(prefix="fresh-cache-", dir=self.sb.top)
        elif cache is not None:
            folder = os.path.join(self.sb.top, "caches", self.name + "-" + cache)
        else:
            folder = self.cache
        if message is not None:
            self.sb.message_file(message)
        run = self.sb.run(*args, cwd=self.project, env=self.sb.cache_env(folder))
        return Run(self.plain(run.stdout), self.plain(run.stderr), run.status)

    def plain(self, text):
        """Output with the sandbox's own folder named alike on both sides."""
        return text.replace(self.sb.host(self.sb.top), "<sandbox>").replace(self.sb.top,
                                                                             "<sandbox>")


# ---- the steps: each is applied to both sides; a command's run is compared

def cmd(*args, cache=None, message=None):
    def step(side):
        return side.run(*args, cache=cache, message=message)
    step.label = " ".join(args)
    return step


def edit(rel, content, keep_time=False):
    """Writes a file; `keep_time` puts its old modification time back."""
    def step(side):
        path = side.path(rel)
        old = os.stat(path) if keep_time else None
        Sandbox.write(path, content)
        if old:
            os.utime(path, ns=(old.st_atime_ns, old.st_mtime_ns))
    step.label = f"edit {rel}"
    return step


def replace_file(path, content):
    """Replaces a file by a new one of the same times, renamed over it."""
    old = os.stat(path)
    Sandbox.write(path + ".new", content)
    os.utime(path + ".new", ns=(old.st_atime_ns, old.st_mtime_ns))
    os.replace(path + ".new", path)


def replace(rel, content):
    def step(side):
        replace_file(side.path(rel), content)
    step.label = f"replace {rel}"
    return step


def chmod(rel, mode):
    def step(side):
        os.chmod(side.path(rel), mode)
    step.label = f"chmod {rel}"
    return step


def store_aside(tag):
    """Moves the project's store away (as a copy of the store kept elsewhere)."""
    def step(side):
        os.makedirs(side.aside, exist_ok=True)
        os.rename(side.project + "_tmbr", os.path.join(side.aside, tag))
    step.label = f"store aside as {tag}"
    return step


def store_back(tag):
    def step(side):
        os.rename(os.path.join(side.aside, tag), side.project + "_tmbr")
    step.label = f"store {tag} back"
    return step


def store_copy(tag):
    def step(side):
        shutil.copytree(side.project + "_tmbr", os.path.join(side.aside, tag), symlinks=True)
    step.label = f"store copied as {tag}"
    return step


def replace_blob(save_point, key, content):
    """Rewrites, by hand, the blob a save point holds for a file: same size,
    its times put back."""
    def step(side):
        store = side.project + "_tmbr"
        name = load_tree(store, save_point)[key]
        replace_file(os.path.join(store, "files", name), content)
    step.label = f"blob of {key} in {save_point} replaced"
    return step


def add_many():
    """Files enough under one folder for a save point's tree to be indexed."""
    def step(side):
        for i in range(200):
            Sandbox.write(side.path(f"many/d{i % 4}/f{i}.txt"), f"file {i}\n")
    step.label = "200 files added"
    return step


def replace_tree(save_point, key, other_key):
    """Rewrites, by hand, a save point's tree file so that `key` holds the
    blob of `other_key`, renamed over it with its times put back."""
    def step(side):
        store = side.project + "_tmbr"
        tree = load_tree(store, save_point)
        tree[key] = tree[other_key]
        text = json.dumps(tree, separators=(",", ":"), ensure_ascii=False, sort_keys=True)
        replace_file(os.path.join(store, "trees", save_point + ".json"), text.encode())
    step.label = f"tree of {save_point} rewritten"
    return step


def on_cache(action):
    """Does something to the cached side's cache folder alone."""
    def step(side):
        if side.cached:
            action(side.cache)
    step.label = action.__name__
    return step


def delete_cache(folder):
    for path in cache_files(folder):
        os.remove(path)


def truncate_cache(folder):
    for path in cache_files(folder):
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) // 2)


def garble_cache(folder):
    for path in cache_files(folder):
        data = bytearray(Sandbox.read(path))
        middle = len(data) // 2
        for i in range(max(0, middle - 4), min(len(data), middle + 4)):
            data[i] ^= 0xA5
        Sandbox.write(path, bytes(data))


def newer_version_cache(folder):
    for path in cache_files(folder):
        data = bytearray(Sandbox.read(path))
        if len(data) >= 12:
            data[8:12] = struct.pack("<I", 999)
            Sandbox.write(path, bytes(data))


def trees_indexed(folder):
    """Fails unless a tree's index was kept: the case would test nothing."""
    if not any(path.endswith(".trees") for path in cache_files(folder)):
        raise AssertionError("no tree index was kept in " + folder)


def stash_cache(folder):
    sub = os.path.join(folder, CACHE_SUBFOLDER)
    if os.path.isdir(sub):
        shutil.copytree(sub, folder + "-stash")


def unstash_cache(folder):
    sub = os.path.join(folder, CACHE_SUBFOLDER)
    shutil.rmtree(sub, ignore_errors=True)
    if os.path.isdir(folder + "-stash"):
        shutil.copytree(folder + "-stash", sub)


def cache_subfolder_read_only(folder):
    sub = os.path.join(folder, CACHE_SUBFOLDER)
    os.makedirs(sub, exist_ok=True)
    os.chmod(sub, 0o555)


def cache_folder_read_only(folder):
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o555)


def cache_folder_is_a_file(folder):
    Sandbox.write(folder, "a file where the cache folder would be\n")


def running_as_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


POSIX_ONLY = "Windows keeps no permission bits" if IS_WINDOWS else None
NEEDS_PERMISSIONS = POSIX_ONLY or ("permissions do not bind root" if running_as_root() else None)

SAVED = [cmd("sw"), cmd("iw")]  # SAVE_1, then a status check that takes the cache in
SAME_SIZE_A = "ALPHA one\n"

# (name, steps, reason to skip or None). Every case ends with its stores
# compared, then `rls` on both sides and the working folders compared.
CASES = [
    ("same-size edit in the tick of the cached iw",
     [*SAVED, edit("a.txt", SAME_SIZE_A, keep_time=True), cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("same-size edit with the old time put back",
     [SETTLE, *SAVED, edit("a.txt", SAME_SIZE_A, keep_time=True), cmd("iw"),
      cmd("sw", message="second\n"), cmd("iw"), cmd("vofc", "SAVE_1", "SAVE_2")], None),
    ("file replaced by rename with its size and times",
     [SETTLE, *SAVED, replace("b.txt", "BRAVO two\n"), cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("mode changed",
     [SETTLE, *SAVED, chmod("a.txt", 0o600), cmd("iw"),
      edit("b.txt", "BRAVO two\n", keep_time=True), chmod("b.txt", 0o755), cmd("iw"), cmd("sw"),
      cmd("iw")], POSIX_ONLY),
    ("cache deleted",
     [SETTLE, *SAVED, on_cache(delete_cache), edit("a.txt", SAME_SIZE_A, keep_time=True),
      cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("cache truncated",
     [SETTLE, *SAVED, edit("a.txt", SAME_SIZE_A, keep_time=True), on_cache(truncate_cache),
      cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("cache garbled",
     [SETTLE, *SAVED, edit("a.txt", SAME_SIZE_A, keep_time=True), on_cache(garble_cache),
      cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("cache of a newer version",
     [SETTLE, *SAVED, edit("a.txt", SAME_SIZE_A, keep_time=True),
      on_cache(newer_version_cache), cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("cache of another save point",
     [SETTLE, *SAVED, on_cache(stash_cache), edit("b.txt", "bravo two, longer\n"), cmd("sw"),
      cmd("iw"), on_cache(unstash_cache), cmd("iw"), edit("a.txt", SAME_SIZE_A, keep_time=True),
      cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("cache subfolder that cannot be written",
     [SETTLE, *SAVED, on_cache(cache_subfolder_read_only), cmd("iw"),
      edit("a.txt", SAME_SIZE_A, keep_time=True), cmd("iw"), cmd("sw"), cmd("iw")],
     NEEDS_PERMISSIONS),
    ("cache folder that cannot be written",
     [on_cache(cache_folder_read_only), SETTLE, *SAVED, edit("a.txt", SAME_SIZE_A, keep_time=True),
      cmd("iw"), cmd("sw"), cmd("iw")], NEEDS_PERMISSIONS),
    ("cache folder that is a file",
     [on_cache(cache_folder_is_a_file), SETTLE, *SAVED,
      edit("a.txt", SAME_SIZE_A, keep_time=True), cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("save point added with another cache folder",
     [SETTLE, *SAVED, edit("b.txt", "bravo two, longer\n"), cmd("sw", cache="other"), cmd("iw"),
      cmd("sw"), edit("a.txt", SAME_SIZE_A, keep_time=True), cmd("iw"), cmd("rls"),
      cmd("iw")], None),
    # The store goes back to a copy whose last save point has the same name
    # but other contents, while the working files stay as they were.
    ("store replaced by a copy with another last save point",
     [cmd("sw"), store_copy("copy"), edit("a.txt", SAME_SIZE_A), cmd("sw"),
      store_aside("mine"), store_back("copy"), edit("a.txt", FILES["a.txt"]),
      edit("b.txt", "BRAVO two\n"), cmd("sw"), edit("a.txt", SAME_SIZE_A),
      edit("b.txt", FILES["b.txt"]), store_aside("copy"), store_back("mine"),
      SETTLE, cmd("iw"), cmd("vofc", "SAVE_1", "SAVE_2"), store_aside("mine"),
      store_back("copy"), cmd("iw"), cmd("vofc", "SAVE_1", "SAVE_2"), cmd("sw"), cmd("iw")],
     None),
    # The strictest: a blob rewritten in place, as no command ever does.
    ("blob rewritten behind the caches' back",
     [cmd("sw"), edit("a.txt", SAME_SIZE_A), cmd("sw"), SETTLE, cmd("iw"),
      cmd("vofc", "SAVE_1", "SAVE_2"), replace_blob("SAVE_2", "a.txt", FILES["a.txt"]),
      cmd("iw"), cmd("vofc", "SAVE_1", "SAVE_2"), cmd("sw"), cmd("iw")], None),
    # A status check well after the save keeps the files folder's state: rls
    # then takes the blobs as the cache noted them, until one is replaced.
    ("rls with the blobs vouched for, then after a blob was replaced",
     [cmd("sw"), SETTLE, cmd("iw"), edit("a.txt", SAME_SIZE_A, keep_time=True),
      edit("sub/c.txt", "c\n"), cmd("rls"), cmd("iw"),
      replace_blob("SAVE_1", "b.txt", "BRAVO two\n"), cmd("rls"), cmd("iw")], None),
    # The same for a save: the blobs' sizes and states come from the cache,
    # and a copy of a saved file still finds the blob that holds its bytes;
    # once a blob is replaced, every blob is looked at again.
    ("sw with the blobs vouched for, then after a blob was replaced",
     [cmd("sw"), SETTLE, cmd("iw"), edit("a.txt", SAME_SIZE_A, keep_time=True),
      edit("copy.txt", FILES["b.txt"]), edit("sub/c.txt", FILES["same1.txt"]), cmd("sw"),
      cmd("iw"), SETTLE, cmd("iw"), replace_blob("SAVE_2", "copy.txt", "BRAVO two\n"),
      edit("new.txt", "BRAVO two\n"), cmd("sw"), cmd("iw")], None),
    # Right after a save the files folder's state is too new to keep: the
    # blobs are vouched for as the files they were, which a blob renamed over
    # is not.
    ("blob replaced right after a save",
     [cmd("sw"), edit("a.txt", SAME_SIZE_A), SETTLE, cmd("sw"),
      replace_blob("SAVE_2", "a.txt", FILES["a.txt"]), cmd("iw"), cmd("sw"), cmd("iw")], None),
    ("rls after edits",
     [SETTLE, *SAVED, edit("a.txt", SAME_SIZE_A, keep_time=True), edit("sub/c.txt", "c\n"),
      edit("new.txt", "new\n"), cmd("rls"), cmd("iw")], None),
    # vclc, volc and rlsf read one file of a save point through the index of
    # its tree, until the tree is rewritten or the index spoilt.
    ("one file of a save point read through its tree's index",
     [add_many(), cmd("sw"), edit("sub/c.txt", "c changed\n"), edit("many/d1/f5.txt", "five\n"),
      cmd("sw"), SETTLE, cmd("volc", "SAVE_1", "SAVE_2", "sub/c.txt"),
      on_cache(trees_indexed), cmd("volc", "SAVE_1", "SAVE_2", "sub/c.txt"),
      cmd("volc", "SAVE_2", "SAVE_1", "many/d1/f5.txt"),
      edit("a.txt", SAME_SIZE_A), cmd("vclc", "a.txt"), cmd("vclc", "many/d1/f5.txt"),
      cmd("rlsf", "a.txt"), cmd("iw"), replace_tree("SAVE_2", "sub/c.txt", "a.txt"),
      cmd("volc", "SAVE_1", "SAVE_2", "sub/c.txt"), cmd("vclc", "sub/c.txt"), SETTLE,
      cmd("volc", "SAVE_1", "SAVE_2", "sub/c.txt"), on_cache(garble_cache),
      cmd("volc", "SAVE_1", "SAVE_2", "sub/c.txt"), cmd("rlsf", "sub/c.txt"), cmd("iw")], None),
    ("rlsf after an edit",
     [SETTLE, *SAVED, edit("a.txt", SAME_SIZE_A, keep_time=True),
      replace("same1.txt", "TWIN\n"), cmd("rlsf", "a.txt"), cmd("iw"),
      cmd("rlsf", "same1.txt"), cmd("iw")], None),
]


class CaseRun:
    """A case's two sides and how far its steps have come."""

    def __init__(self, test, index, name, steps, sandboxes):
        self.test = test
        self.name = name
        self.phases = [[]]
        for step in steps:
            if step == SETTLE:
                self.phases.append([])
            else:
                self.phases[-1].append(step)
        folder = f"case{index}"
        self.sides = [Side(sandboxes[0], folder, cached=True),
                      Side(sandboxes[1], folder, cached=False)]

    def run_phase(self, index):
        """Runs one phase; True when it was the last."""
        if index == 0:
            for side in self.sides:
                side.create(FILES)
        for number, step in enumerate(self.phases[index]):
            cached, fresh = on_both(step, self.sides)
            if cached is not None:
                self.test.assertEqual(cached, fresh,
                                      f"phase {index} step {number}: {step.label}")
        if index + 1 < len(self.phases):
            return False
        self.finish()
        return True

    def finish(self):
        cached, fresh = self.sides
        self.test.assertEqual(store_state(cached.project), store_state(fresh.project),
                              "the stores differ")
        after_cached, after_fresh = on_both(lambda side: side.run("rls"), self.sides)
        self.test.assertEqual(after_cached, after_fresh, "the final rls")
        self.test.assertEqual(snapshot(cached.project), snapshot(fresh.project),
                              "the working folders differ after rls")


class CacheEquivalence(unittest.TestCase):
    def sandbox(self):
        sb = Sandbox()
        self.addCleanup(sb.close)
        sb.message_file("saved\n")
        return sb

    def test_every_case_prints_and_saves_as_without_a_cache(self):
        sandboxes = [self.sandbox(), self.sandbox()]
        live = []
        for index, (name, steps, skip) in enumerate(CASES):
            if skip:
                with self.subTest(case=name):
                    self.skipTest(skip)
            else:
                live.append(CaseRun(self, index, name, steps, sandboxes))
        # The cases advance together, phase by phase, so that they share
        # their pauses.
        phase = 0
        while live:
            if phase:
                time.sleep(SETTLE_SECONDS)
            going = []
            for case in live:
                passed = False
                with self.subTest(case=case.name):
                    last = case.run_phase(phase)
                    passed = True
                if passed and not last:
                    going.append(case)
            live = going
            phase += 1

    def test_random_steps_print_as_without_a_cache(self):
        seed = int(os.environ.get("TAMBERLOCK_TEST_SEED") or random.randrange(2**32))
        # A failure names the seed; TAMBERLOCK_TEST_SEED runs the same walk again.
        with self.subTest(seed=seed):
            RandomWalk(self, seed, [self.sandbox(), self.sandbox()]).run()


class CacheFiles(SandboxTest):
    """Where the caches lie and what they start with, once a build keeps them."""

    def test_a_status_check_leaves_its_cache_in_the_users_cache_folder(self):
        p = self.sb.project("app", FILES)
        self.sb.message_file("saved\n")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.assertEqual(self.sb.run("iw", cwd=p).status, 0)
        found = cache_files(self.sb.cache_home)
        if not any(path.endswith(".work") for path in found):
            self.skipTest("this build keeps no cache")
        for path in found:
            kind = path.rsplit(".", 1)[1]
            data = Sandbox.read(path)
            self.assertEqual(data[:8], MAGICS[kind], path)
            self.assertEqual(struct.unpack("<I", data[8:12])[0], VERSIONS[kind], path)
            self.assertGreater(len(data), 12 + 8, path)
        # The store holds nothing of the caches.
        for dirpath, _dirs, names in os.walk(p + "_tmbr"):
            for name in names:
                head = Sandbox.read(os.path.join(dirpath, name))[:8]
                self.assertNotIn(head, MAGICS.values(), os.path.join(dirpath, name))
        # The variable moves them, under the same names.
        elsewhere = os.path.join(self.sb.top, "elsewhere")
        self.assertEqual(self.sb.run("iw", cwd=p, env=self.sb.cache_env(elsewhere)).status, 0)
        work = [os.path.basename(path) for path in found if path.endswith(".work")]
        self.assertEqual([os.path.basename(path) for path in cache_files(elsewhere)
                          if path.endswith(".work")], work)


class RandomWalk:
    """Random edits, touches, renames, deletes, new files and saves, the
    same on both sides, with `iw` compared after each step. The walk runs in
    rounds with a pause between them, so that the files a round leaves alone
    are old enough for the cache to trust in the next."""

    ROUNDS = 3
    # Steps per round: fewer where every start is slow (under Wine, or a
    # sanitizer build, whose test environment sets ASAN_OPTIONS).
    STEPS = 30 if IS_WINDOWS else 50 if "ASAN_OPTIONS" in os.environ else 100
    PATHS = [f"{folder}f{i}.txt" for folder in ("", "d1/", "d1/d2/") for i in range(5)]

    def __init__(self, test, seed, sandboxes):
        self.test = test
        self.rng = random.Random(seed)
        self.sides = [Side(sandboxes[0], "walk", cached=True),
                      Side(sandboxes[1], "walk", cached=False)]
        self.present = set()
        self.saves = 0

    def content(self, size=None):
        size = self.rng.randrange(0, 12) if size is None else size
        # A small alphabet: a same-size rewrite now and then writes the same bytes.
        return "".join(self.rng.choice("ab\n") for _ in range(size))

    def run(self):
        files = {"ignore.txt": "*.log\n"}
        for rel in self.rng.sample(self.PATHS, 8):
            files[rel] = self.content()
            self.present.add(rel)
        for side in self.sides:
            side.create(files)
        self.compare("sw", message="start\n")
        for round_number in range(self.ROUNDS):
            if round_number:
                time.sleep(SETTLE_SECONDS)
            self.compare("iw")
            for number in range(self.STEPS):
                label = self.step()
                self.compare("iw", label=f"round {round_number} step {number}: {label}")
        self.test.assertEqual(store_state(self.sides[0].project),
                              store_state(self.sides[1].project), "the stores differ")
        self.compare("rls")
        self.test.assertEqual(snapshot(self.sides[0].project), snapshot(self.sides[1].project),
                              "the working folders differ after rls")

    def compare(self, *args, message=None, label=None):
        cached, fresh = on_both(lambda side: side.run(*args, message=message), self.sides)
        self.test.assertEqual(cached, fresh, label or " ".join(args))

    def both(self, action):
        for side in self.sides:
            action(side)

    def replace_a_blob(self):
        """Replaces a blob of the last save point by other bytes of its size,
        renamed over it with its times kept, on both sides."""
        store = self.sides[0].project + "_tmbr"
        last = load_log(store)[-1]["name"]
        tree = load_tree(store, last)
        keys = [k for k in sorted(tree) if k != "ignore.txt" and blob(store, tree[k])]
        if not keys:
            return "no blob to replace"
        key = self.rng.choice(keys)
        old = blob(store, tree[key])
        data = old.decode()
        while data.encode() == old:
            data = self.content(len(old))
        self.both(replace_blob(last, key, data))
        return f"blob of {key} in {last} replaced"

    def step(self):
        """Makes one random change on both sides; returns what it did."""
        rng = self.rng
        present = sorted(self.present)
        absent = [p for p in self.PATHS if p not in self.present]
        kinds = ["same size", "other size", "touch", "replace", "save"]
        # Now and then a blob of the last save point is replaced by hand (by
        # a rename, as copying tools do), which the cache must see.
        if self.saves and rng.random() < 0.25:
            kinds.append("blob")
        if present:
            kinds += ["rename", "delete"] if absent else ["delete"]
        if absent:
            kinds.append("new")
        if not IS_WINDOWS and present:
            kinds.append("chmod")
        kind = rng.choice(kinds)
        if kind == "save":
            self.saves += 1
            self.compare("sw", message=f"step {self.saves}\n", label="sw")
            return kind
        if kind == "blob":
            return self.replace_a_blob()
        if kind == "new" or not present:
            rel = rng.choice(absent)
            data = self.content()
            self.both(lambda side: Sandbox.write(side.path(rel), data))
            self.present.add(rel)
            return f"new {rel}"
        rel = rng.choice(present)
        if kind == "same size":
            data = self.content(os.path.getsize(self.sides[0].path(rel)))
            keep = rng.random() < 0.7
            self.both(edit(rel, data, keep_time=keep))
            return f"same size {rel}" + (" (time kept)" if keep else "")
        if kind == "other size":
            data = self.content(os.path.getsize(self.sides[0].path(rel)) + rng.randrange(1, 4))
            self.both(lambda side: Sandbox.write(side.path(rel), data))
        elif kind == "touch":
            back = rng.choice([0, 1, 3, 60]) * 10**9
            self.both(lambda side: os.utime(side.path(rel),
                                            ns=(time.time_ns() - back, time.time_ns() - back)))
        elif kind == "replace":
            data = self.content(os.path.getsize(self.sides[0].path(rel)))
            self.both(replace(rel, data))
        elif kind == "chmod":
            mode = rng.choice([0o644, 0o600, 0o755])
            self.both(chmod(rel, mode))
        elif kind == "rename":
            to = rng.choice(absent)

            def rename(side):
                os.makedirs(os.path.dirname(side.path(to)), exist_ok=True)
                os.rename(side.path(rel), side.path(to))
            self.both(rename)
            self.present.remove(rel)
            self.present.add(to)
            return f"rename {rel} {to}"
        elif kind == "delete":
            self.both(lambda side: os.remove(side.path(rel)))
            self.present.remove(rel)
        return f"{kind} {rel}"


if __name__ == "__main__":
    unittest.main()
