"""Projects inside projects, and names the store cannot hold.

A store folder inside a project (lib_tmbr beside lib, which holds ignore.txt,
or any NAME_tmbr that holds a log) and the lock files of projects belong to
their own projects: the outer project's sw does not save them, and its rls
never removes or rewrites them. A file name that is not valid UTF-8 could not
be told apart from another in a tree key: sw and iw name it and leave it
out, rls keeps it."""

import json
import os
import unittest

from harness import IS_WINDOWS, RED, RESET, SandboxTest, host_seps
from store_check import check_consistent, load_log, load_tree


def red(text):
    return RED + text + RESET + "\n"


def files_of(folder):
    out = {}
    for dirpath, _dirs, names in os.walk(folder):
        for name in names:
            full = os.path.join(dirpath, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, folder).replace(os.sep, "/")] = f.read()
    return out


class NestedProjects(SandboxTest):
    def setUp(self):
        super().setUp()
        self.app = self.sb.project("app", {"ignore.txt": "", "main.c": "int main;\n"})
        self.lib = self.sb.project("app/lib", {"ignore.txt": "", "lib.c": "one\n"})
        self.sb.message_file("m\n")

    def save(self, where):
        self.assertRun(self.sb.run("sw", cwd=where), "done\n")

    def test_the_inner_store_is_neither_saved_nor_rolled_back(self):
        self.save(self.lib)  # lib_tmbr, lib_tmbr.lock inside app
        self.save(self.app)
        keys = set(load_tree(self.app + "_tmbr", "SAVE_1"))
        self.assertEqual(keys, {host_seps(k) for k in ("ignore.txt", "main.c", "lib/ignore.txt",
                                                       "lib/lib.c")})
        # The inner project goes on; the outer one is restored.
        self.sb.write(os.path.join(self.lib, "lib.c"), "two\n")
        self.save(self.lib)
        inner = files_of(self.lib + "_tmbr")
        self.assertRun(self.sb.run("rls", cwd=self.app), "done\n")
        self.assertEqual(files_of(self.lib + "_tmbr"), inner)
        self.assertEqual(len(load_log(self.lib + "_tmbr")), 2)
        self.assertTrue(os.path.isfile(self.lib + "_tmbr.lock"))
        self.assertEqual(self.sb.read(os.path.join(self.lib, "lib.c")), b"one\n")
        # iw of the outer project does not see the inner store either.
        self.assertRun(self.sb.run("iw", cwd=self.app),
                       "no changes made to working folder '" + self.sb.host(self.app) + "'\n")

    def test_a_save_point_that_holds_an_inner_store_does_not_rewrite_it(self):
        # As an older version saved it: keys inside lib_tmbr and a lock file.
        store = self.app + "_tmbr"
        tree = {"main.c": "1.tmbrf", host_seps("lib_tmbr/logs.json"): "2.tmbrf",
                "x_tmbr.lock": "2.tmbrf"}
        self.sb.write(os.path.join(store, "logs.json"), json.dumps(
            [{"datetime": "d", "msg": "m", "name": "SAVE_1"}]))
        self.sb.write(os.path.join(store, "trees", "SAVE_1.json"), json.dumps(tree))
        self.sb.write(os.path.join(store, "files", "1.tmbrf"), "int main;\n")
        self.sb.write(os.path.join(store, "files", "2.tmbrf"), "[]")
        self.save(self.lib)
        inner = files_of(self.lib + "_tmbr")
        run = self.sb.run("rls", cwd=self.app)
        self.assertEqual(run.status, 0, run.stdout)
        self.assertEqual(run.stdout.splitlines(), [
            'os: tree entry "' + host_seps("lib_tmbr/logs.json").replace("\\", "\\\\") +
            '" lies in what belongs to another project; left alone',
            'os: tree entry "x_tmbr.lock" lies in what belongs to another project; left alone',
            "done"])
        self.assertEqual(files_of(self.lib + "_tmbr"), inner)
        self.assertFalse(os.path.exists(os.path.join(self.app, "x_tmbr.lock")))
        # The inner project's files are not in that save point: they go.
        self.assertFalse(os.path.exists(self.lib))

    def test_an_inner_store_whose_project_is_gone_is_kept(self):
        self.save(self.lib)
        inner = files_of(self.lib + "_tmbr")
        for name in os.listdir(self.lib):
            os.remove(os.path.join(self.lib, name))
        os.rmdir(self.lib)
        # A folder named like a store that holds no log is an ordinary folder.
        self.sb.write(os.path.join(self.app, "plain_tmbr", "notes.txt"), "n")
        self.save(self.app)
        self.assertEqual(set(load_tree(self.app + "_tmbr", "SAVE_1")),
                         {"ignore.txt", "main.c", host_seps("plain_tmbr/notes.txt")})
        os.remove(os.path.join(self.app, "plain_tmbr", "notes.txt"))
        self.sb.write(os.path.join(self.app, "plain_tmbr", "other.txt"), "o")
        self.assertRun(self.sb.run("rls", cwd=self.app), "done\n")
        self.assertEqual(files_of(self.lib + "_tmbr"), inner)
        self.assertEqual(files_of(os.path.join(self.app, "plain_tmbr")), {"notes.txt": b"n"})


@unittest.skipIf(IS_WINDOWS, "file names are UTF-16 on Windows (test_windows.py has its names)")
class NamesTheStoreCannotHold(SandboxTest):
    def test_names_that_are_not_utf8_are_named_left_out_and_kept(self):
        app = self.sb.project("app", {"ignore.txt": "", "a": "A"})
        odd = [os.path.join(app, os.fsdecode(b"x\xff")), os.path.join(app, os.fsdecode(b"x\xfe")),
               os.path.join(app, os.fsdecode(b"d\xff"), "inner.txt")]
        for i, path in enumerate(odd):
            self.sb.write(path, "odd %d" % i)
        shown = ['x\\xfe', 'x\\xff', 'd\\xff']
        def lines(run):
            return [l for l in run.stdout.splitlines() if l.startswith("prevent panic")]
        expected = sorted('prevent panic by handling failure accessing a path "' + app + "/" + s +
                          '": the name is not valid UTF-8, which no save point can hold; left out'
                          for s in shown)
        iw = self.sb.run("iw", cwd=app)
        self.assertEqual(sorted(lines(iw)), expected)
        self.assertTrue(iw.stdout.endswith("New Files: \n    /a\n    /ignore.txt\n\n\n\n"), iw.stdout)
        self.sb.message_file("m\n")
        sw = self.sb.run("sw", cwd=app)
        # Once for the status, once for the save, as every line of the walk.
        self.assertEqual(sorted(lines(sw)), sorted(expected * 2))
        self.assertTrue(sw.stdout.endswith("done\n"))
        self.assertEqual(load_tree(app + "_tmbr", "SAVE_1"), {"a": "1.tmbrf", "ignore.txt": "2.tmbrf"})
        rls = self.sb.run("rls", cwd=app)
        self.assertRun(rls, "done\n")
        for i, path in enumerate(odd):
            self.assertEqual(self.sb.read(path), b"odd %d" % i)


if __name__ == "__main__":
    unittest.main()
