import os
import unittest

from handmade_store import write_store
from harness import EXISTS_TEXT, PATH_VARIABLE, SandboxTest, host_seps


class LineChanges(SandboxTest):
    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.sb.root, ".tmp")

    def scratch_entries(self):
        return os.listdir(self.tmp) if os.path.isdir(self.tmp) else []

    def test_vclc_without_any_save_point_shows_every_line_as_added(self):
        project = self.sb.project("app", {"a.txt": "a\nb\n"})
        run = self.sb.run("vclc", "a.txt", cwd=project)
        self.assertRun(run, "no log with this name\n" +
                            host_seps("--- OLD/a.txt\n+++ NEW/a.txt\n") + "@@ -1 +1,2 @@\n+a\n+b\n\n\n")
        self.assertFalse(os.path.exists(project + "_tmbr"))  # made to look in, left empty: removed
        self.assertEqual(self.scratch_entries(), [])         # nothing was unpacked

    def test_vclc_ends_with_the_failure_when_the_store_folder_cannot_be_made(self):
        # A link to nowhere stands where the store folder should be.
        project = self.sb.project("app", {"a.txt": "a\n"})
        store = project + "_tmbr"
        os.symlink(os.path.join(self.sb.top, "nowhere", "store"), store)
        run = self.sb.run("vclc", "a.txt", cwd=project)
        self.assertRun(run, f"mkdir {self.sb.host(store)}: {EXISTS_TEXT}\n", status=1)
        self.assertEqual(self.scratch_entries(), [])

    def test_vclc_compares_the_last_save_point_with_the_working_file(self):
        project = self.sb.project("app")
        old = "".join(f"line {i}\n" for i in range(1, 21))
        new = old.replace("line 10\n", "line ten, in " + self.sb.host(project) + "\n") + "tail"
        write_store(project + "_tmbr", [
            ("SAVE_1", "first", {"a.txt": "unrelated\n"}),
            ("SAVE_2", "second", {"a.txt": old, "b.txt": "b\n"}),
        ])
        self.sb.write(os.path.join(project, "a.txt"), new)
        want = (host_seps("--- OLD/a.txt\n+++ NEW/a.txt\n") +
                "@@ -7,7 +7,7 @@\n line 7\n line 8\n line 9\n-line 10\n+line ten, in NEW\n"
                " line 11\n line 12\n line 13\n"
                "@@ -18,3 +18,4 @@\n line 18\n line 19\n line 20\n+tail\n"
                "\\ No newline at end of file\n\n\n")
        self.assertRun(self.sb.run("vclc", "a.txt", cwd=project), want)
        # The name is joined and cleaned, so the labels read the same.
        self.assertRun(self.sb.run("vclc", "/./a.txt", cwd=project), want)
        # Saved but gone from the working folder; then back unchanged; never saved.
        self.assertRun(self.sb.run("vclc", "b.txt", cwd=project),
                       host_seps("--- OLD/b.txt\n+++ NEW/b.txt\n") + "@@ -1 +1 @@\n-b\n\n\n")
        self.sb.write(os.path.join(project, "b.txt"), "b\n")
        self.assertRun(self.sb.run("vclc", "b.txt", cwd=project), "\n\n")
        self.assertRun(self.sb.run("vclc", "missing.txt", cwd=project), "\n\n")
        self.assertEqual(self.scratch_entries(), [])

    def test_only_the_asked_files_problems_are_said(self):
        project = self.sb.project("app", {"a.txt": "a\n", "b.txt": "b2\n"})
        store = project + "_tmbr"
        write_store(store, [("SAVE_1", "one", {"a.txt": "a\n", "b.txt": "b\n"})])
        os.remove(os.path.join(store, "files", "2.tmbrf"))  # b.txt's blob is lost
        self.assertRun(self.sb.run("vclc", "a.txt", cwd=project), "\n\n")
        self.assertRun(self.sb.run("volc", "SAVE_1", "SAVE_1", "a.txt", cwd=project), "\n\n")
        run = self.sb.run("vclc", "b.txt", cwd=project)
        self.assertTrue(run.stdout.startswith("os: ") and "2.tmbrf" in run.stdout, run.stdout)
        self.assertIn("+b2\n", run.stdout)  # the saved side is empty
        self.assertEqual(self.scratch_entries(), [])

    def test_volc_labels_stay_old_and_new_when_the_names_are_swapped(self):
        project = self.sb.project("app")
        write_store(project + "_tmbr", [
            ("SAVE_1", "one", {"f.txt": "keep\nold\n"}),
            ("SAVE_2", "two", {"f.txt": "keep\nnew\nmore\n"}),
        ])
        forward = self.sb.run("volc", "SAVE_1", "SAVE_2", "f.txt", cwd=project)
        self.assertRun(forward, host_seps("--- OLD/f.txt\n+++ NEW/f.txt\n") +
                                "@@ -1,2 +1,3 @@\n keep\n-old\n+new\n+more\n\n\n")
        swapped = self.sb.run("volc", "SAVE_2", "SAVE_1", "f.txt", cwd=project)
        self.assertRun(swapped, host_seps("--- OLD/f.txt\n+++ NEW/f.txt\n") +
                                "@@ -1,3 +1,2 @@\n keep\n-new\n-more\n+old\n\n\n")
        self.assertEqual(self.scratch_entries(), [])

    def test_volc_with_an_unknown_save_point_reads_that_side_as_empty(self):
        project = self.sb.project("app")
        write_store(project + "_tmbr", [("SAVE_1", "one", {"f.txt": "x\n"})])
        run = self.sb.run("volc", "SAVE_9", "SAVE_1", "f.txt", cwd=project)
        self.assertRun(run, "no log with this name\n" +
                            host_seps("--- OLD/f.txt\n+++ NEW/f.txt\n") + "@@ -1 +1 @@\n+x\n\n\n")
        self.assertEqual(self.scratch_entries(), [])

    def test_the_lines_of_each_side_come_in_the_order_of_the_names(self):
        # Both save points are read at once; what each says comes in turn.
        project = self.sb.project("app")
        store = project + "_tmbr"
        write_store(store, [("SAVE_1", "one", {"f.txt": "x\n"})])
        os.remove(os.path.join(store, "files", "1.tmbrf"))
        for names, first in ((["SAVE_1", "SAVE_9"], "os: "), (["SAVE_9", "SAVE_1"], "no log")):
            run = self.sb.run("volc", *names, "f.txt", cwd=project)
            lines = run.stdout.splitlines()
            self.assertEqual(run.status, 0, run.stdout)
            self.assertTrue(lines[0].startswith(first), run.stdout)
            self.assertEqual(sorted(l[:4] for l in lines[:2]), ["no l", "os: "], run.stdout)
            self.assertIn("1.tmbrf", run.stdout)

    def test_what_reading_says_comes_before_a_pager_that_cannot_run(self):
        # The pager may start while the save points are read: one that is
        # missing, or fails, is still told of after what the reading printed.
        project = self.sb.project("app", {"f.txt": "x\n"})
        write_store(project + "_tmbr", [("SAVE_1", "one", {"f.txt": "y\n"})])
        empty = os.path.join(self.sb.top, "empty-path")
        os.makedirs(empty)
        missing = ('Error occured.\nError: exec: "more": executable file not found in ' +
                   PATH_VARIABLE + '\n\n')
        failing = "Error occured.\nError: exit status 1\n\n"
        for env, failure in (({"PATH": empty}, missing), ({"FAKE_PAGER_STATUS": "1"}, failing)):
            with self.subTest(env=env):
                run = self.sb.run("volc", "SAVE_9", "SAVE_1", "f.txt", cwd=project, env=env)
                self.assertRun(run, "no log with this name\n" + failure, status=1)

    def test_a_failing_pager_ends_with_status_1_and_nothing_was_unpacked(self):
        project = self.sb.project("app", {"f.txt": "x\n"})
        write_store(project + "_tmbr", [("SAVE_1", "one", {"f.txt": "y\n"})])
        fail = {"FAKE_PAGER_STATUS": "1"}
        run = self.sb.run("vclc", "f.txt", cwd=project, env=fail)
        self.assertRun(run, "Error occured.\nError: exit status 1\n\n", status=1)
        run = self.sb.run("volc", "SAVE_1", "SAVE_1", "f.txt", cwd=project, env=fail)
        self.assertRun(run, "Error occured.\nError: exit status 1\n\n", status=1)
        self.assertEqual(self.scratch_entries(), [])  # the saved side is read from the store


if __name__ == "__main__":
    unittest.main()
