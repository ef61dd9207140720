"""Links and special files wherever the program reads: a named pipe or a link
to a device as a project file, as ignore.txt, as update.txt or as a blob.
Only regular files are opened for reading, so no command waits on a pipe or
reads a device without end; each says what it says of a file it cannot read,
leaves it out, and keeps it where it is."""

import os
import time
import unittest

from harness import IS_WINDOWS, RED, RESET, SandboxTest

# Far more than any of these runs takes; a command that waits on a pipe or
# reads /dev/zero never ends within it.
QUICK = 20


@unittest.skipIf(IS_WINDOWS, "named pipes and device files of POSIX")
class SpecialFiles(SandboxTest):
    def setUp(self):
        super().setUp()
        self.work = self.sb.project("app", {"ignore.txt": "", "a": "A"})
        self.store = self.work + "_tmbr"
        self.sb.message_file("m\n")
        self.assertRun(self.sb.run("sw", cwd=self.work), "done\n")

    def plant(self, path, kind):
        if os.path.lexists(path):
            os.remove(path)
        if kind == "pipe":
            os.mkfifo(path)
        else:
            os.symlink("/dev/" + kind, path)

    def run_quickly(self, *args):
        started = time.time()
        run = self.sb.run(*args, cwd=self.work)
        self.assertLess(time.time() - started, QUICK, args)
        return run

    def not_regular(self, path):
        return "open " + path + ": not a regular file"

    def test_a_special_project_file(self):
        for kind in ("pipe", "zero", "urandom"):
            with self.subTest(kind):
                path = os.path.join(self.work, "odd")
                self.plant(path, kind)
                iw = self.run_quickly("iw")
                self.assertRun(iw, "New Files: \n    /odd\n\n\nModified Files: \n\n\nDeleted Files: "
                               "\n\n\n\n")
                sw = self.run_quickly("sw")
                self.assertRun(sw, "file error: " + self.not_regular(path) + "\ndone\n")
                self.assertRun(self.run_quickly("vclc", "odd"), "\n\n")
                # No save point can hold it: a restore keeps it.
                self.assertRun(self.run_quickly("rls"), "done\n")
                self.assertTrue(os.path.lexists(path))
                os.remove(path)

    def test_a_special_ignore_file(self):
        ignore = os.path.join(self.work, "ignore.txt")
        for kind in ("pipe", "zero"):
            with self.subTest(kind):
                self.plant(ignore, kind)
                for word in ("iw", "sw"):
                    self.assertRun(self.run_quickly(word),
                                   "The input '" + self.work + "' doesn't have a 'ignore.txt' file\n",
                                   status=1)
                # The save point holds ignore.txt: the restore puts it back in place.
                self.assertRun(self.run_quickly("rls"), "done\n")
                self.assertEqual(self.sb.read(ignore), b"")

    def test_a_special_update_cache(self):
        cache = os.path.join(self.sb.root, "update.txt")
        for kind in ("pipe", "zero"):
            with self.subTest(kind):
                self.plant(cache, kind)
                run = self.run_quickly("pwd")
                self.assertRun(run, self.not_regular(cache) + "\n" + self.sb.root + "\n")

    def test_a_special_blob(self):
        blob = os.path.join(self.store, "files", "1.tmbrf")  # the bytes of "a"
        for kind in ("pipe", "zero"):
            with self.subTest(kind):
                self.plant(blob, kind)
                os_line = "os: " + self.not_regular(blob) + "\n"
                self.assertRun(self.run_quickly("iw"),
                               os_line + "New Files: \n    /a\n\n\nModified Files: \n\n\n"
                               "Deleted Files: \n\n\n\n")
                target = os.path.join(self.work + "_tbout", "SAVE_1")
                self.assertRun(self.run_quickly("rs", "SAVE_1"), os_line + "Read to:  " + target + "\n")
                self.assertRun(self.run_quickly("rls"),
                               os_line + "the store has lost the saved bytes of a (SAVE_1), so it "
                               "cannot be restored. Nothing was changed.\n", status=1)
                self.assertEqual(self.sb.read(os.path.join(self.work, "a")), b"A")


if __name__ == "__main__":
    unittest.main()
