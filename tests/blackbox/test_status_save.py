import json
import os
import re
import signal
import subprocess
import time
import unittest

from handmade_store import write_store
from harness import IS_WINDOWS, SandboxTest, host_seps
from store_check import (blob, blob_names, check_consistent, load_log, load_tree,
                         save_point_contents)

DATETIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\S+)$")


class StatusAndSave(SandboxTest):
    def setUp(self):
        super().setUp()
        self.editor_log = os.path.join(self.sb.top, "editor.log")
        self.sb.env["FAKE_EDITOR_LOG"] = self.editor_log
        self.sb.message_file("first message\r\n")

    def editor_runs(self):
        if not os.path.exists(self.editor_log):
            return 0
        with open(self.editor_log) as f:
            return len(f.read().splitlines())

    def save(self, project, message=None):
        if message is not None:
            self.sb.message_file(message)
        run = self.sb.run("sw", cwd=project)
        self.assertRun(run, "done\n")
        return run

    def test_first_save_numbers_blobs_in_listing_order_and_shares_equal_contents(self):
        p = self.sb.project("app", {
            "ignore.txt": "*.log\n",
            "b.txt": "bee\n",
            "B.txt": "upper\n",
            "a.txt": "bee\n",          # same bytes as b.txt
            "empty1": "",
            "sub/empty2": "",
            "sub/x.log": "ignored\n",
            "src.txt": "dot\n",
            "src/z.c": "zed\n",
        })
        self.save(p)
        store = p + "_tmbr"
        log = load_log(store)
        self.assertEqual(len(log), 1)
        self.assertEqual(log[0]["name"], "SAVE_1")
        self.assertEqual(log[0]["msg"], "first message\r\n")
        self.assertRegex(log[0]["datetime"], DATETIME)
        # Listing order: B.txt a.txt b.txt empty1 ignore.txt src/z.c src.txt sub/empty2
        tree = load_tree(store, "SAVE_1")
        # Keys carry the host's separator.
        self.assertEqual(tree, {host_seps(k): v for k, v in {
            "B.txt": "1.tmbrf", "a.txt": "2.tmbrf", "b.txt": "2.tmbrf", "empty1": "3.tmbrf",
            "ignore.txt": "4.tmbrf", "src/z.c": "5.tmbrf", "src.txt": "6.tmbrf",
            "sub/empty2": "3.tmbrf",
        }.items()})
        self.assertEqual(blob(store, "3.tmbrf"), b"")
        self.assertEqual(blob_names(store), [f"{n}.tmbrf" for n in range(1, 7)])
        # The tree file is compact with members in byte order.
        with open(os.path.join(store, "trees", "SAVE_1.json"), "rb") as f:
            raw = f.read()
        self.assertTrue(raw.startswith(b'{"B.txt":"1.tmbrf","a.txt":"2.tmbrf"'), raw)
        self.assertIn(b'"src.txt":"6.tmbrf","src\\\\z.c":"5.tmbrf"' if IS_WINDOWS
                      else b'"src.txt":"6.tmbrf","src/z.c":"5.tmbrf"', raw)
        # The message file was removed after the save.
        self.assertEqual(os.listdir(os.path.join(self.sb.root, ".tmp")), [])

    def test_second_save_reuses_blobs_and_adds_new_ones(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "one\n", "b.txt": "two\n"})
        self.save(p)
        self.sb.write(os.path.join(p, "b.txt"), "one\n")    # now equal to an old blob
        self.sb.write(os.path.join(p, "c.txt"), "three\n")  # new content
        os.remove(os.path.join(p, "a.txt"))
        self.save(p, "second\n")
        store = p + "_tmbr"
        self.assertEqual([e["name"] for e in load_log(store)], ["SAVE_1", "SAVE_2"])
        self.assertEqual(load_tree(store, "SAVE_2"),
                         {"b.txt": "1.tmbrf", "c.txt": "4.tmbrf", "ignore.txt": "3.tmbrf"})
        self.assertEqual(blob(store, "2.tmbrf"), b"two\n")  # old blobs stay

    def test_unchanged_folder_is_refused_without_the_editor(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "one\n"})
        self.save(p)
        before = self.editor_runs()
        big = os.path.join(p, "big.bin")
        self.sb.write(big, b"x" * 700001)  # large files alone are no change
        run = self.sb.run("sw", cwd=p)
        self.assertRun(run, f"no changes made to working folder '{self.sb.host(p)}'\n", status=1)
        self.assertEqual(self.editor_runs(), before)
        self.assertEqual(len(load_log(p + "_tmbr")), 1)

    def test_empty_blank_and_unsaved_messages_are_refused(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "one\n"})
        for message in ("", " \r\n\t\n\u00a0\n", None):
            with self.subTest(message=message):
                if message is None:
                    self.sb.env.pop("FAKE_EDITOR_MESSAGE", None)
                else:
                    self.sb.message_file(message)
                run = self.sb.run("sw", cwd=p)
                self.assertRun(run, "Empty message. Can't save\n", status=1)
                self.assertFalse(os.path.exists(os.path.join(p + "_tmbr", "logs.json")))
                self.assertEqual(blob_names(p + "_tmbr"), [])

    def test_editor_failure_is_a_red_line(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "one\n"})
        run = self.sb.run("sw", cwd=p, env={"FAKE_EDITOR_STATUS": "4"})
        self.assertRun(run, "exit status 4\n", status=1)
        self.assertFalse(os.path.exists(os.path.join(p + "_tmbr", "logs.json")))

    def test_damaged_log_is_never_replaced(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "one\n"})
        store = p + "_tmbr"
        os.makedirs(os.path.join(store, "trees"))
        damaged = b'[{"name":"SAVE_1","msg":"m","datetime":5}]'
        self.sb.write(os.path.join(store, "logs.json"), damaged)
        self.sb.write(os.path.join(store, "trees", "SAVE_1.json"), b'{"a.txt":"1.tmbrf"}')
        before = self.editor_runs()
        run = self.sb.run("sw", cwd=p)
        self.assertEqual(run.status, 1)
        self.assertIn("logs.json", run.stdout)
        self.assertEqual(self.sb.read(os.path.join(store, "logs.json")), damaged)
        self.assertEqual(self.sb.read(os.path.join(store, "trees", "SAVE_1.json")),
                         b'{"a.txt":"1.tmbrf"}')
        self.assertEqual(self.editor_runs(), before)

    def test_a_taken_blob_number_is_never_overwritten(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "new\n"})
        files = os.path.join(p + "_tmbr", "files")
        # Two entries, but blob 3 exists: the next new blob cannot be 3.
        self.sb.write(os.path.join(files, "1.tmbrf"), "old one\n")
        self.sb.write(os.path.join(files, "3.tmbrf"), "old three\n")
        self.save(p)
        tree = load_tree(p + "_tmbr", "SAVE_1")
        self.assertEqual(blob(p + "_tmbr", "3.tmbrf"), b"old three\n")
        self.assertEqual({blob(p + "_tmbr", n) for n in tree.values()}, {b"new\n", b""})
        self.assertNotIn("3.tmbrf", tree.values())

    def test_reuse_takes_the_first_equal_blob_in_name_order_and_skips_unreadable_ones(self):
        files = {"ignore.txt": "", "odd.txt": "lost\n"}
        for i in range(70):  # enough files to search on two threads
            files[f"f{i:02}.txt"] = "same\n"
        p = self.sb.project("app", files)
        blobs = os.path.join(p + "_tmbr", "files")
        self.sb.write(os.path.join(blobs, "1.tmbrf"), "other\n")
        self.sb.write(os.path.join(blobs, "2.tmbrf"), "same\n")
        self.sb.write(os.path.join(blobs, "10.tmbrf"), "same\n")  # "10.tmbrf" sorts before "2.tmbrf"
        if IS_WINDOWS:  # Wine hides a dangling link, and cannot examine a FIFO
            os.mkfifo(os.path.join(blobs, "3.tmbrf"))
        else:
            os.symlink("nowhere", os.path.join(blobs, "3.tmbrf"))  # a blob that cannot be read
        run = self.sb.run("sw", cwd=p)
        self.assertEqual(run.status, 0, run.stdout)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[-1], "done")
        # (Under Wine the FIFO is refused before it is opened, by a message
        # that names no file.)
        self.assertTrue(any(l.startswith("file error: ") and ("3.tmbrf" in l or IS_WINDOWS)
                            for l in lines), lines)
        tree = load_tree(p + "_tmbr", "SAVE_1")
        self.assertEqual({tree[f"f{i:02}.txt"] for i in range(70)}, {"10.tmbrf"})
        # Four entries in the files folder: new blobs are 5 (ignore.txt) and 6 (odd.txt).
        self.assertEqual(tree["ignore.txt"], "5.tmbrf")
        self.assertEqual(tree["odd.txt"], "6.tmbrf")

    def test_missing_ignore_file(self):
        p = self.sb.project("app", {"a.txt": "one\n"})
        for word in ("iw", "sw"):
            run = self.sb.run(word, cwd=p)
            self.assertRun(run, f"The input '{self.sb.host(p)}' doesn't have a 'ignore.txt' file\n", status=1)

    def test_a_subfolder_gets_no_stray_store_folder(self):
        # Run from a subfolder of a project by mistake: the red line, and the
        # project is left as it was, so that a later save does not keep an
        # empty src_tmbr folder.
        p = self.sb.project("app", {"ignore.txt": "", "src/a.c": "a\n"})
        sub = os.path.join(p, "src")
        for args in (("iw",), ("sw",), ("vclc", "a.c")):
            with self.subTest(args=args):
                run = self.sb.run(*args, cwd=sub)
                self.assertNotEqual(run.stdout, "")
                # The project lock's file stays (removing a lock file races
                # with its other holders); no save ever holds it.
                self.assertEqual(sorted(os.listdir(p)), ["ignore.txt", "src", "src_tmbr.lock"])
        # A store folder that was already there stays, empty or not.
        os.makedirs(os.path.join(p, "src_tmbr"))
        self.sb.run("iw", cwd=sub)
        self.assertTrue(os.path.isdir(os.path.join(p, "src_tmbr")))


class StatusTexts(SandboxTest):
    def test_never_saved(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "1", "sub/b.txt": "2",
                                    "big": b"x" * 700001})
        run = self.sb.run("iw", cwd=p)
        self.assertRun(run, host_seps("New Files: \n    /a.txt\n    /ignore.txt\n    /sub/b.txt\n\n\n\n"))
        # iw made the store folder to look into it, and left nothing in it.
        self.assertFalse(os.path.exists(p + "_tmbr"))

    def test_empty_working_folder(self):
        p = self.sb.project("app", {"ignore.txt": "ignore.txt\n*.o\n", "x.o": "obj"})
        self.assertRun(self.sb.run("iw", cwd=p), f"empty working folder '{self.sb.host(p)}'\n")

    def test_changes_since_the_last_save_point(self):
        self.sb.message_file("m")
        p = self.sb.project("app", {"ignore.txt": "*.tmp\n", "a.txt": "1", "B.txt": "b",
                                    "keep.txt": "k", "grow.txt": "g", "gone.txt": "x",
                                    "same.txt": "s"})
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.assertRun(self.sb.run("iw", cwd=p), f"no changes made to working folder '{self.sb.host(p)}'\n")
        self.sb.write(os.path.join(p, "a.txt"), "2")
        self.sb.write(os.path.join(p, "same.txt"), "s")  # rewritten with the same bytes
        os.rename(os.path.join(p, "B.txt"), os.path.join(p, "b.txt"))  # letter case only
        os.rename(os.path.join(p, "keep.txt"), os.path.join(p, "keep.tmp"))  # now ignored
        self.sb.write(os.path.join(p, "grow.txt"), b"g" * 700001)
        os.remove(os.path.join(p, "gone.txt"))
        self.sb.write(os.path.join(p, "new/n.txt"), "n")
        run = self.sb.run("iw", cwd=p)
        self.assertRun(run, host_seps(
                       "New Files: \n    /b.txt\n    /new/n.txt\n\n\n"
                       "Modified Files: \n    /a.txt\n\n\n"
                       "Deleted Files: \n    /B.txt\n    /gone.txt\n    /grow.txt\n    /keep.txt\n\n\n"
                       "Large Ignored Files: \n    /grow.txt\n\n\n\n"))

    def test_modified_only_has_no_large_section(self):
        self.sb.message_file("m")
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "1"})
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.sb.write(os.path.join(p, "a.txt"), "22")
        self.assertRun(self.sb.run("iw", cwd=p),
                       host_seps("New Files: \n\n\nModified Files: \n    /a.txt\n\n\nDeleted Files: \n\n\n\n"))

    def test_missing_tree_of_the_last_save_point(self):
        self.sb.message_file("m")
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "1"})
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        os.remove(os.path.join(p + "_tmbr", "trees", "SAVE_1.json"))
        self.assertRun(self.sb.run("iw", cwd=p),
                       host_seps("no log with this name\n"
                                 "New Files: \n    /a.txt\n    /ignore.txt\n\n\n"
                                 "Modified Files: \n\n\nDeleted Files: \n\n\n\n"))


class OldFileChanges(SandboxTest):
    def test_vofc_both_ways_and_unknown_names(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "1", "b.txt": "b", "s/c.txt": "c"})
        self.sb.message_file("m")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.sb.write(os.path.join(p, "a.txt"), "2")
        os.remove(os.path.join(p, "b.txt"))
        self.sb.write(os.path.join(p, "d.txt"), "d")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.assertRun(self.sb.run("vofc", "SAVE_1", "SAVE_2", cwd=p),
                       host_seps("New Files: \n    /d.txt\n\n\nModified Files: \n    /a.txt\n\n\n"
                       "Deleted Files: \n    /b.txt\n\n\n\n"))
        self.assertRun(self.sb.run("vofc", "SAVE_2", "SAVE_1", cwd=p),
                       host_seps("New Files: \n    /b.txt\n\n\nModified Files: \n    /a.txt\n\n\n"
                       "Deleted Files: \n    /d.txt\n\n\n\n"))
        self.assertRun(self.sb.run("vofc", "SAVE_1", "SAVE_1", cwd=p),
                       "New Files: \n\n\nModified Files: \n\n\nDeleted Files: \n\n\n\n")
        self.assertRun(self.sb.run("vofc", "SAVE_9", "SAVE_1", cwd=p),
                       host_seps("no log with this name\n"
                       "New Files: \n    /a.txt\n    /b.txt\n    /ignore.txt\n    /s/c.txt\n\n\n"
                       "Modified Files: \n\n\nDeleted Files: \n\n\n\n"))
        self.assertRun(self.sb.run("vofc", "SAVE_1", "../x", cwd=p),
                       host_seps("no log with this name\n"
                       "New Files: \n\n\nModified Files: \n\n\n"
                       "Deleted Files: \n    /a.txt\n    /b.txt\n    /ignore.txt\n    /s/c.txt\n\n\n\n"))
        # Nothing is left in the scratch folder.
        self.assertEqual(os.listdir(os.path.join(self.sb.root, ".tmp")), [])

    def test_vofc_lists_in_walk_order_where_byte_order_differs(self):
        # '-' and '.' sort before the separator: "a-d" comes before "a/y/5"
        # in bytes, after it in a walk.
        p = self.sb.project("app", {"ignore.txt": "", "a/x/1": "1", "a/z": "1", "a-c": "1",
                                    "a.b/3": "1", "b": "1"})
        self.sb.message_file("m")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        for gone in ("a/z", "a-c"):
            os.remove(os.path.join(p, gone))
        for changed in ("a/x/1", "a.b/3", "a/y/5", "a-d", "c/6"):
            self.sb.write(os.path.join(p, changed), "2")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.assertRun(self.sb.run("vofc", "SAVE_1", "SAVE_2", cwd=p),
                       host_seps("New Files: \n    /a/y/5\n    /a-d\n    /c/6\n\n\n"
                                 "Modified Files: \n    /a/x/1\n    /a.b/3\n\n\n"
                                 "Deleted Files: \n    /a/z\n    /a-c\n\n\n\n"))

    def test_vofc_shows_the_lines_of_each_side_in_the_order_of_the_names(self):
        p = self.sb.project("app", {"ignore.txt": ""})
        store = p + "_tmbr"
        write_store(store, [("SAVE_1", "m", {"a": "1"})])
        os.remove(os.path.join(store, "files", "1.tmbrf"))
        for names, first in ((["SAVE_1", "SAVE_9"], "os: "), (["SAVE_9", "SAVE_1"], "no log")):
            out = self.sb.run("vofc", *names, cwd=p)
            lines = out.stdout.splitlines()
            self.assertTrue(lines[0].startswith(first), out.stdout)
            self.assertEqual(sorted(l[:4] for l in lines[:2]), ["no l", "os: "], out.stdout)
            self.assertTrue(lines[2].startswith("New Files:"), out.stdout)

    def test_vofc_of_save_points_that_share_files(self):
        # A file both save points hold alike is no change, but a shared blob
        # that is gone is still said for each side, and a key that lands on
        # another key's file still decides what that file holds.
        cases = [
            ({"a": "A", "gone": "G", "k": "1"}, {"a": "A", "gone": "G", "k": "2"}, "gone",
             "Modified Files: \n    /k\n\n\nDeleted Files: \n\n\n\n"),
            ({"a": "A", "k": "1", "z/../k": "2"}, {"a": "A", "k": "1"}, None,
             "Modified Files: \n    /k\n\n\nDeleted Files: \n\n\n\n"),
        ]
        for i, (first, second, gone, tail) in enumerate(cases):
            p = self.sb.project(f"app{i}", {"ignore.txt": ""})
            store = p + "_tmbr"
            write_store(store, [("SAVE_1", "m", first), ("SAVE_2", "m", second)])
            if gone:
                os.remove(os.path.join(store, "files", load_tree(store, "SAVE_1")[gone]))
            out = self.sb.run("vofc", "SAVE_1", "SAVE_2", cwd=p)
            self.assertEqual(out.status, 0, out)
            lines = out.stdout.splitlines()
            said = [l for l in lines if l.startswith("os: ")]
            self.assertEqual(len(said), 2 if gone else 0, out.stdout)
            self.assertEqual(lines[:len(said)], said, out.stdout)
            if gone:
                blob_name = load_tree(store, "SAVE_1")[gone]
                self.assertTrue(all(blob_name in l for l in said), out.stdout)
            self.assertEqual(out.stdout[out.stdout.index("New Files:"):],
                             host_seps("New Files: \n\n\n" + tail), out.stdout)

    def test_vofc_reads_blobs_only_as_far_as_it_must(self):
        # Blob names that differ are told apart by size, then by bytes; a
        # blob that is gone or is a folder is said and leaves its file out,
        # whatever the listing of the files folder told.
        p = self.sb.project("app", {"ignore.txt": ""})
        store = p + "_tmbr"
        write_store(store, [
            ("SAVE_1", "m", {"same": "s", "size": "abc", "samesize": "xyz", "equal": "e1",
                             "gone": "g", "dir": "d", "empty": ""}),
            ("SAVE_2", "m", {"same": "s", "size": "abcd", "samesize": "xyw", "equal": "e1!",
                             "gone": "g2", "dir": "d2", "empty": "E"})])
        tree2 = load_tree(store, "SAVE_2")
        # "equal" in SAVE_2 names another blob holding SAVE_1's bytes.
        with open(os.path.join(store, "files", tree2["equal"]), "w") as f:
            f.write("e1")
        os.remove(os.path.join(store, "files", tree2["gone"]))
        os.remove(os.path.join(store, "files", tree2["dir"]))
        os.mkdir(os.path.join(store, "files", tree2["dir"]))
        if not IS_WINDOWS:  # a blob that is a link counts as what it leads to
            tree1 = load_tree(store, "SAVE_1")
            os.remove(os.path.join(store, "files", tree2["same"]))
            os.symlink(tree1["equal"], os.path.join(store, "files", tree2["same"]))
            os.remove(os.path.join(store, "files", tree2["samesize"]))
            os.symlink(tree1["samesize"], os.path.join(store, "files", tree2["samesize"]))
        out = self.sb.run("vofc", "SAVE_1", "SAVE_2", cwd=p)
        self.assertEqual(out.status, 0, out)
        lines = out.stdout.splitlines()
        self.assertEqual([l for l in lines if l.startswith("os: ")],
                         [l for l in lines if l.startswith("os: ") and
                          (tree2["dir"] in l or tree2["gone"] in l)])
        self.assertEqual(len([l for l in lines if l.startswith("os: ")]), 2, out.stdout)
        self.assertTrue(out.stdout.endswith(
            host_seps("New Files: \n\n\nModified Files: \n    /empty\n" +
                      ("" if not IS_WINDOWS else "    /samesize\n") + "    /size\n\n\n"
                      "Deleted Files: \n    /dir\n    /gone\n\n\n\n")), out.stdout)


class CrashSafety(SandboxTest):
    """Kills a large save at many moments; the store must stay readable and at
    the old or the new save point every time."""

    def test_killed_save_leaves_the_old_or_the_new_save_point(self):
        files = {"ignore.txt": ""}
        for i in range(1500):
            files[f"d{i % 30}/f{i}.txt"] = f"content {i}\n" * (1 + i % 50)
        p = self.sb.project("app", files)
        self.sb.message_file("first")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        store = p + "_tmbr"
        first = save_point_contents(store, "SAVE_1")
        for i in range(0, 1500, 3):
            self.sb.write(os.path.join(p, f"d{i % 30}/f{i}.txt"), f"changed {i}\n")
        expected_new = {k: v for k, v in first.items()}
        for i in range(0, 1500, 3):
            expected_new[f"d{i % 30}/f{i}.txt"] = f"changed {i}\n".encode()

        argv, env = self.sb.command(
            "sw", env={"FAKE_EDITOR_MESSAGE": os.path.join(self.sb.top, "message.txt")})
        start = time.monotonic()
        seen = set()
        # Under an emulator the program starts late: the kills begin once a
        # run of the program has had time to start.
        started = 0.0
        if os.environ.get("TAMBERLOCK_RUNNER"):
            t0 = time.monotonic()
            self.sb.run("pwd")
            started = (time.monotonic() - t0) * 0.8
        delays = [started + 0.002 * k for k in range(40)]
        for delay in delays:
            proc = subprocess.Popen(argv, cwd=p, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            log = check_consistent(self, store)
            self.assertIn(len(log), (1, 2))
            if len(log) == 2:
                self.assertEqual(save_point_contents(store, "SAVE_2"), expected_new)
                seen.add("new")
                break
            seen.add("old")
            self.assertEqual(save_point_contents(store, "SAVE_1"), first)
        del start
        self.assertIn("old", seen, "no kill landed before the save completed")
        # A save after the kills completes and holds exactly the working folder.
        if "new" not in seen:
            self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.assertEqual(save_point_contents(store, "SAVE_2"), expected_new)
        # No temporary file survives a completed save.
        self.assertEqual([n for n in os.listdir(store) if n.startswith(".tmp-")], [])


if __name__ == "__main__":
    unittest.main()
