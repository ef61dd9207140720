"""rs, rls and rlsf on stores written by hand (logs.json, trees/, files/)."""

import json
import os
import socket
import stat
import time
import unittest

from harness import IS_WINDOWS, MISSING_FILE_TEXT, RED, RESET, SandboxTest


def red(text):
    return RED + text + RESET + "\n"


def snapshot(folder):
    """Relative path -> bytes for files, None for folders and links, "special"
    for pipes and sockets."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, folder)
            if os.path.islink(full) or os.path.isdir(full):
                out[rel] = None
            elif not stat.S_ISREG(os.lstat(full).st_mode):
                out[rel] = "special"
            else:
                with open(full, "rb") as f:
                    out[rel] = f.read()
    return out


class ReadTest(SandboxTest):
    def setUp(self):
        super().setUp()
        self.work = self.sb.project("app")
        self.store = self.work + "_tmbr"
        self.readout = self.work + "_tbout"

    def run_red(self, *args):
        """Runs with colour on, so red lines can be told from plain ones."""
        return self.sb.run(*args, cwd=self.work, env={"FORCE_COLOR": "1"})

    def write_store(self, saves, blobs, trees_missing=()):
        """saves: list of (name, {relative path: blob name}); blobs: {blob name: bytes}."""
        log = [{"datetime": "2026-01-0%d 10:00:00 CET" % (i + 1), "msg": "m%d\n" % i, "name": n}
               for i, (n, _) in enumerate(saves)]
        self.sb.write(os.path.join(self.store, "logs.json"),
                      json.dumps(log, separators=(",", ":"), sort_keys=True))
        for name, tree in saves:
            if name in trees_missing:
                continue
            self.sb.write(os.path.join(self.store, "trees", name + ".json"),
                          json.dumps(tree, separators=(",", ":"), sort_keys=True))
        os.makedirs(os.path.join(self.store, "files"), exist_ok=True)
        for name, data in blobs.items():
            self.sb.write(os.path.join(self.store, "files", name), data)

    def standard_store(self, **kwargs):
        self.write_store(
            [("SAVE_1", {"a.txt": "1.tmbrf"}),
             ("SAVE_2", {"ignore.txt": "4.tmbrf", "a.txt": "2.tmbrf", "src/b.c": "3.tmbrf",
                         "src/deep/e.txt": "5.tmbrf", "same.txt": "2.tmbrf"})],
            {"1.tmbrf": b"one\n", "2.tmbrf": b"two\r\n", "3.tmbrf": b"int b;\n",
             "4.tmbrf": b"*.log\nbuild/\n", "5.tmbrf": b""},
            **kwargs)


class Rs(ReadTest):
    def test_rs_twice_replaces_the_first_copy(self):
        self.standard_store()
        target = os.path.join(self.readout, "SAVE_2")
        self.assertRun(self.run_red("rs", "SAVE_2"), "Read to:  " + self.sb.host(target) + "\n")
        expected = {"ignore.txt": b"*.log\nbuild/\n", "a.txt": b"two\r\n", "same.txt": b"two\r\n",
                    "src": None, "src/b.c": b"int b;\n", "src/deep": None, "src/deep/e.txt": b""}
        self.assertEqual(snapshot(target), expected)
        self.sb.write(os.path.join(target, "added.txt"), "mine")
        self.sb.write(os.path.join(target, "a.txt"), "changed")
        self.assertRun(self.run_red("rs", "SAVE_2"), "Read to:  " + self.sb.host(target) + "\n")
        self.assertEqual(snapshot(target), expected)
        # The working folder is not touched.
        self.assertEqual(snapshot(self.work), {})

    def test_rs_with_a_plain_name_without_tree_file(self):
        self.standard_store()
        target = os.path.join(self.readout, "SAVE_9")
        self.assertRun(self.run_red("rs", "SAVE_9"),
                       red("no log with this name") + "Read to:  " + self.sb.host(target) + "\n")
        self.assertTrue(os.path.isdir(target))
        self.assertEqual(os.listdir(target), [])

    def test_rs_with_a_name_that_is_not_plain(self):
        self.standard_store()
        os.makedirs(self.readout)
        self.sb.write(os.path.join(self.readout, "keep.txt"), "k")
        for name in ("..", ".", "", "a/b", "../app", "SAVE_1/..", "a\\b"):
            with self.subTest(name=name):
                self.assertRun(self.run_red("rs", name), red("no log with this name"))
        self.assertEqual(snapshot(self.readout), {"keep.txt": b"k"})
        self.assertEqual(snapshot(self.work), {})

    def test_files_that_cannot_be_written_are_named_in_red(self):
        self.standard_store()
        self.sb.write(self.readout, "a file where the read-out folder goes")
        target = os.path.join(self.readout, "SAVE_2")
        run = self.run_red("rs", "SAVE_2")
        self.assertEqual(run.status, 1)
        lines = run.stdout.splitlines(keepends=True)
        self.assertEqual(len(lines), 3, run.stdout)
        self.assertTrue(lines[0].startswith("os: mkdir "), lines[0])
        self.assertEqual(lines[1], "Read to:  " + self.sb.host(target) + "\n")
        self.assertEqual(lines[2], red(
            "not written to " + self.sb.host(target) + " (5 of the save point's files): " +
            "a.txt, ignore.txt, same.txt, src/b.c, src/deep/e.txt"))

    def test_tree_naming_a_missing_blob(self):
        self.write_store([("SAVE_1", {"a.txt": "1.tmbrf", "b.txt": "7.tmbrf", "c.txt": "1.tmbrf"})],
                         {"1.tmbrf": b"one"})
        target = os.path.join(self.readout, "SAVE_1")
        blob = os.path.join(self.store, "files", "7.tmbrf")
        self.assertRun(self.run_red("rs", "SAVE_1"),
                       "os: open " + self.sb.host(blob) + ": " + MISSING_FILE_TEXT + "\n"
                       "Read to:  " + self.sb.host(target) + "\n")
        self.assertEqual(snapshot(target), {"a.txt": b"one", "c.txt": b"one"})

    def test_tree_keys_that_leave_the_folder_are_skipped(self):
        self.write_store([("SAVE_1", {"../../escape.txt": "1.tmbrf", "/etc/abs.txt": "1.tmbrf",
                                      "ok.txt": "1.tmbrf"})], {"1.tmbrf": b"one"})
        run = self.run_red("rs", "SAVE_1")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stdout.splitlines(), [
            'os: tree entry "../../escape.txt" leaves the unpack folder',
            'os: tree entry "/etc/abs.txt" is not a relative path',
            "Read to:  " + self.sb.host(os.path.join(self.readout, "SAVE_1"))])
        self.assertFalse(os.path.exists(os.path.join(self.work + "_tbout", "escape.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.sb.root, "escape.txt")))
        self.assertEqual(snapshot(os.path.join(self.readout, "SAVE_1")), {"ok.txt": b"one"})

    def test_unparsable_log_is_no_history_but_rs_reads_by_name(self):
        self.standard_store()
        self.sb.write(os.path.join(self.store, "logs.json"), "[{\"name\": 2}]")
        self.assertRun(self.run_red("rls"), red("No history. Exiting"), status=1)
        self.assertRun(self.run_red("rs", "SAVE_1"),
                       "Read to:  " + self.sb.host(os.path.join(self.readout, "SAVE_1")) + "\n")


class Rls(ReadTest):
    def test_rls_restores_and_keeps_what_no_save_point_can_hold(self):
        self.standard_store()
        files = {
            "ignore.txt": "*.log\nbuild/\n",
            "a.txt": "changed",                 # changed since the save
            "added.txt": "new",                 # added since the save
            "src/added.c": "new",
            "src/x.log": "log",                 # ignored
            "build/out.o": "o",                 # ignored folder
            ".git/config": "c",                 # never saved
            "sub/.git/HEAD": "h",
            "big.bin": b"x" * 700001,           # over the size limit
            "newdir/f.txt": "f",
        }
        for rel, content in files.items():
            self.sb.write(os.path.join(self.work, rel), content)
        os.makedirs(os.path.join(self.work, "emptydir"))
        self.assertRun(self.run_red("rls"), "done\n")
        self.assertEqual(snapshot(self.work), {
            "ignore.txt": b"*.log\nbuild/\n", "a.txt": b"two\r\n", "same.txt": b"two\r\n",
            "src": None, "src/b.c": b"int b;\n", "src/x.log": b"log",
            "src/deep": None, "src/deep/e.txt": b"",
            "build": None, "build/out.o": b"o",
            ".git": None, ".git/config": b"c", "sub": None, "sub/.git": None, "sub/.git/HEAD": b"h",
            "big.bin": b"x" * 700001,
        })

    def test_rls_removes_ignore_txt_when_it_was_not_saved(self):
        self.write_store([("SAVE_1", {"a.txt": "1.tmbrf"})], {"1.tmbrf": b"one"})
        self.sb.write(os.path.join(self.work, "ignore.txt"), "")
        self.sb.write(os.path.join(self.work, "b.txt"), "b")
        self.assertRun(self.run_red("rls"), "done\n")
        self.assertEqual(snapshot(self.work), {"a.txt": b"one"})

    def test_rls_without_ignore_file_keeps_git_and_large_files(self):
        self.write_store([("SAVE_1", {"a.txt": "1.tmbrf"})], {"1.tmbrf": b"one"})
        self.sb.write(os.path.join(self.work, ".git", "HEAD"), "h")
        self.sb.write(os.path.join(self.work, "big"), b"b" * 700001)
        self.sb.write(os.path.join(self.work, "small"), b"s" * 700000)
        self.assertRun(self.run_red("rls"), "done\n")
        self.assertEqual(snapshot(self.work), {
            "a.txt": b"one", ".git": None, ".git/HEAD": b"h", "big": b"b" * 700001})

    def test_rls_with_missing_tree_file_changes_nothing(self):
        self.standard_store(trees_missing=("SAVE_2",))
        self.sb.write(os.path.join(self.work, "a.txt"), "mine")
        self.assertRun(self.run_red("rls"), red("no log with this name") + "done\n")
        self.assertEqual(snapshot(self.work), {"a.txt": b"mine"})

    def test_rls_never_empties_the_folder_for_a_tree_it_cannot_use(self):
        self.standard_store()
        tree = os.path.join(self.store, "trees", "SAVE_2.json")
        self.sb.write(tree, "{not json")
        self.sb.write(os.path.join(self.work, "a.txt"), "mine")
        self.assertRun(self.run_red("rls"),
                       red("the tree file of SAVE_2 is not valid. Nothing was changed."), status=1)
        self.assertEqual(snapshot(self.work), {"a.txt": b"mine"})
        os.remove(tree)
        os.makedirs(tree)  # exists but cannot be read
        run = self.run_red("rls")
        self.assertEqual(run.status, 1)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 2, run.stdout)
        self.assertTrue(lines[0].startswith("os: "), lines[0])
        self.assertEqual(lines[1], red("the tree file of SAVE_2 cannot be read. Nothing was changed.")
                         .rstrip("\n"))
        self.assertEqual(snapshot(self.work), {"a.txt": b"mine"})

    def test_no_history(self):
        self.sb.write(os.path.join(self.work, "a.txt"), "mine")
        for log in (None, "[]", "null", ""):
            if log is not None:
                self.sb.write(os.path.join(self.store, "logs.json"), log)
            for cmd in (["rls"], ["rlsf", "a.txt"]):
                with self.subTest(log=log, cmd=cmd):
                    self.assertRun(self.run_red(*cmd), red("No history. Exiting"), status=1)
        self.assertEqual(snapshot(self.work), {"a.txt": b"mine"})


class RlsEndStates(ReadTest):
    """What rls leaves, case by case: the save point's files, and in place
    what no save point can hold. A file it cannot put in place keeps what it
    held and is named in a red line (status 1); nothing outside the folder is
    ever written."""

    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.sb.top, "outside")
        self.sb.write(os.path.join(self.outside, "t.txt"), "outside")
        self.sb.write(os.path.join(self.outside, "dir", "b.txt"), "outside b")

    def save(self, files):
        """The last save point holds `files` (relative path with "/" -> bytes)."""
        blobs = {}
        tree = {}
        for rel, data in files.items():
            data = data.encode() if isinstance(data, str) else data
            name = blobs.setdefault(data, "%d.tmbrf" % (len(blobs) + 1))
            tree[rel] = name
        self.write_store([("SAVE_1", tree)], {name: data for data, name in blobs.items()})

    def link(self, target, rel):
        os.symlink(target, os.path.join(self.work, rel))

    def not_restored(self, *keys):
        return red("not restored, kept as they were: " + ", ".join(keys))

    def test_cases(self):
        w = lambda rel, data: self.sb.write(os.path.join(self.work, rel), data)
        out_t = os.path.join(self.outside, "t.txt")
        out_dir = os.path.join(self.outside, "dir")
        cases = [
            # name, saved files, preparation, end state, red line (None: "done")
            ("files that differ are replaced, others removed",
             {"ignore.txt": "*.log\n", "a": "A", "src/b": "B"},
             lambda: (w("ignore.txt", "*.log\n"), w("a", "changed"), w("src/b", "B"),
                      w("extra", "x"), w("src/more/c", "c"), w("d.log", "log")),
             {"ignore.txt": b"*.log\n", "a": b"A", "src": None, "src/b": b"B", "d.log": b"log"},
             None),
            ("a folder at a file's place goes when nothing in it is kept",
             {"a": "A"}, lambda: w("a/x.txt", "x"), {"a": b"A"}, None),
            ("a folder at a file's place that holds a kept file stays",
             {"ignore.txt": "*.log\n", "a": "A"},
             lambda: (w("ignore.txt", "*.log\n"), w("a/x.txt", "x"), w("a/y.log", "y")),
             {"ignore.txt": b"*.log\n", "a": None, "a/y.log": b"y"}, self.not_restored("a")),
            ("a file where the save point has a folder goes",
             {"s/a": "A"}, lambda: w("s", "file"), {"s": None, "s/a": b"A"}, None),
            ("an ignored file where the save point has a folder stays",
             {"ignore.txt": "*.log\n", "t.log/b": "B"},
             lambda: (w("ignore.txt", "*.log\n"), w("t.log", "mine")),
             {"ignore.txt": b"*.log\n", "t.log": b"mine"}, self.not_restored("t.log/b")),
            ("a large file at a file's place is replaced",
             {"a": "A"}, lambda: w("a", b"x" * 700001), {"a": b"A"}, None),
        ]
        if not IS_WINDOWS:
            cases += [
                ("a link at a file's place is replaced, never written through",
                 {"a.txt": "A", "big": "B", "to-dir": "C"},
                 lambda: (self.link(out_t, "a.txt"), self.sb.write(os.path.join(self.outside, "big"),
                                                                  b"b" * 700001),
                          self.link(os.path.join(self.outside, "big"), "big"),
                          self.link(out_dir, "to-dir")),
                 {"a.txt": b"A", "big": b"B", "to-dir": b"C"}, None),
                # A link to a file on the way down goes, as a save point could
                # hold it; a link to a folder stays, as none can.
                ("a linked folder on the way down is kept and never entered",
                 {"d/b.txt": "B", "e/c.txt": "C"},
                 lambda: (self.link(out_dir, "d"), self.link(out_t, "e")),
                 {"d": None, "e": None, "e/c.txt": b"C"}, self.not_restored("d/b.txt")),
                ("what no save point can hold stays",
                 {"a": "A"},
                 lambda: (os.mkfifo(os.path.join(self.work, "fifo")),
                          self.bind_socket(os.path.join(self.work, "sock")),
                          self.link(os.path.join(self.outside, "nowhere"), "dangling"),
                          self.link(out_dir, "dirlink"), self.link("/dev/null", "devlink"),
                          w(b"bad\xffname".decode("utf-8", "surrogateescape"), "x"),
                          w(".git/HEAD", "h"), w("big", b"b" * 700001), w("extra", "x")),
                 {"a": b"A", "fifo": "special", "sock": "special", "dangling": None,
                  "dirlink": None, "devlink": None,
                  b"bad\xffname".decode("utf-8", "surrogateescape"): b"x",
                  ".git": None, ".git/HEAD": b"h", "big": b"b" * 700001}, None),
            ]
        for name, saved, prepare, end, red_line in cases:
            with self.subTest(name):
                for entry in os.listdir(self.sb.root):
                    if entry.startswith("app"):
                        self.remove(os.path.join(self.sb.root, entry))
                os.makedirs(self.work)
                self.save(saved)
                prepare()
                run = self.run_red("rls")
                self.assertEqual(snapshot(self.work), end, run.stdout)
                if red_line is None:
                    self.assertRun(run, "done\n")
                else:
                    self.assertEqual(run.status, 1, run.stdout)
                    lines = run.stdout.splitlines(keepends=True)
                    self.assertEqual(lines[-1], red_line)
                    for line in lines[:-1]:
                        self.assertTrue(line.startswith("os: "), line)
                self.assertEqual(snapshot(self.outside),
                                 {"t.txt": b"outside", "dir": None, "dir/b.txt": b"outside b",
                                  **({"big": b"b" * 700001}
                                     if os.path.exists(os.path.join(self.outside, "big")) else {})})

    def bind_socket(self, path):
        s = socket.socket(socket.AF_UNIX)
        s.bind(path)
        s.close()

    @staticmethod
    def remove(path):
        if os.path.islink(path) or not os.path.isdir(path):
            os.remove(path)
        else:
            for dirpath, dirnames, filenames in os.walk(path, topdown=False):
                for n in filenames:
                    os.remove(os.path.join(dirpath, n))
                for n in dirnames:
                    full = os.path.join(dirpath, n)
                    os.remove(full) if os.path.islink(full) else os.rmdir(full)
            os.rmdir(path)

    def test_files_that_hold_their_bytes_keep_their_time(self):
        self.save({"a": "A", "b": "B"})
        self.sb.write(os.path.join(self.work, "a"), "A")
        self.sb.write(os.path.join(self.work, "b"), "changed")
        past = time.time() - 3600
        for name in ("a", "b"):
            os.utime(os.path.join(self.work, name), (past, past))
        self.assertRun(self.run_red("rls"), "done\n")
        self.assertEqual(os.stat(os.path.join(self.work, "a")).st_mtime, past)
        self.assertNotEqual(os.stat(os.path.join(self.work, "b")).st_mtime, past)
        self.assertEqual(snapshot(self.work), {"a": b"A", "b": b"B"})

    def test_a_lost_blob_changes_nothing(self):
        self.standard_store()
        os.remove(os.path.join(self.store, "files", "3.tmbrf"))
        self.sb.write(os.path.join(self.work, "a.txt"), "mine")
        self.sb.write(os.path.join(self.work, "other"), "other")
        run = self.run_red("rls")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout.splitlines(keepends=True), [
            "os: open " + self.sb.host(os.path.join(self.store, "files", "3.tmbrf")) + ": " +
            MISSING_FILE_TEXT + "\n",
            # The key as the tree file holds it.
            red("the store has lost the saved bytes of src/b.c (SAVE_2), so it cannot be "
                "restored. Nothing was changed.")])
        self.assertEqual(snapshot(self.work), {"a.txt": b"mine", "other": b"other"})


class Rlsf(ReadTest):
    def scratch_entries(self):
        return os.listdir(os.path.join(self.sb.root, ".tmp"))

    def test_both_forms_of_a_name_restore_the_same_file(self):
        self.standard_store()
        target = os.path.join(self.work, "src", "b.c")
        for name in ("src/b.c", "/src/b.c", "./src//b.c"):
            with self.subTest(name=name):
                self.sb.write(target, "changed")
                self.assertRun(self.run_red("rlsf", name), "done\n")
                self.assertEqual(self.sb.read(target), b"int b;\n")
        # The unpacked save point was removed each time.
        self.assertEqual(self.scratch_entries(), [])

    @unittest.skipIf(IS_WINDOWS, "a backslash is a separator on Windows (test_windows.py)")
    def test_backslash_is_no_separator_on_this_host(self):
        self.standard_store()
        self.assertRun(self.run_red("rlsf", "src\\b.c"),
                       red("the file: src\\b.c wasn't in the last save point."), status=1)

    def test_missing_folder_is_created(self):
        self.standard_store()
        self.assertRun(self.run_red("rlsf", "src/deep/e.txt"), "done\n")
        self.assertEqual(snapshot(self.work), {"src": None, "src/deep": None, "src/deep/e.txt": b""})

    def test_names_that_are_no_file_of_the_save_point(self):
        self.standard_store()
        outside = os.path.join(self.sb.root, "x")
        for name in ("../x", "../app/../x", "src", "src/", "", ".", "/", "nothere.txt",
                     "../app_tmbr/logs.json"):
            with self.subTest(name=name):
                self.assertRun(self.run_red("rlsf", name),
                               red("the file: " + name + " wasn't in the last save point."),
                               status=1)
        self.assertFalse(os.path.exists(outside))
        self.assertEqual(snapshot(self.work), {})
        # The file is read straight from the store: nothing was unpacked.
        self.assertEqual(self.scratch_entries(), [])

    @unittest.skipIf(IS_WINDOWS, "the links are made on POSIX (test_windows.py has Windows' own)")
    def test_a_link_is_replaced_and_a_linked_folder_never_entered(self):
        self.standard_store()
        outside = os.path.join(self.sb.top, "outside")
        self.sb.write(os.path.join(outside, "t.txt"), "outside")
        self.sb.write(os.path.join(outside, "dir", "b.c"), "outside b")
        os.symlink(os.path.join(outside, "t.txt"), os.path.join(self.work, "a.txt"))
        os.symlink(os.path.join(outside, "dir"), os.path.join(self.work, "src"))
        self.assertRun(self.run_red("rlsf", "a.txt"), "done\n")
        self.assertFalse(os.path.islink(os.path.join(self.work, "a.txt")))
        self.assertEqual(self.sb.read(os.path.join(self.work, "a.txt")), b"two\r\n")
        self.assertRun(self.run_red("rlsf", "src/b.c"),
                       red("the file: src/b.c was not restored: " +
                           os.path.join(self.work, "src") + " is a link; nothing is written "
                           "through it"), status=1)
        self.assertEqual(snapshot(outside), {"t.txt": b"outside", "dir": None,
                                             "dir/b.c": b"outside b"})

    def test_write_failure_is_reported(self):
        self.standard_store()
        os.makedirs(os.path.join(self.work, "a.txt"))  # a folder where the file goes
        run = self.run_red("rlsf", "a.txt")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stdout.startswith(RED) and "a.txt" in run.stdout, run.stdout)
        self.assertNotIn("done", run.stdout)


if __name__ == "__main__":
    unittest.main()
