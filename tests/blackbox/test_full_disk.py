"""A real disk that fills up: every command that writes says in red what it
could not write, ends with status 1, and leaves no file cut short. The disk is
a small tmpfs, so these run only where the test may mount one (as root)."""

import os
import subprocess
import unittest

from harness import IS_WINDOWS, RED, RESET, SandboxTest, host_seps, today_stamp, OWN_VERSION
from store_check import check_consistent, save_point_contents


def can_mount():
    if IS_WINDOWS or not hasattr(os, "geteuid") or os.geteuid() != 0:
        return False
    return subprocess.run(["which", "mount"], capture_output=True).returncode == 0


@unittest.skipUnless(can_mount(), "needs to mount a small file system (root on Linux)")
class FullDisk(SandboxTest):
    def setUp(self):
        super().setUp()
        self.disk = os.path.join(self.sb.top, "disk")
        os.makedirs(self.disk)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", self.disk],
                              capture_output=True)
        if done.returncode != 0:
            self.skipTest("mount failed: " + done.stderr.decode())
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk])
        self.root = os.path.join(self.disk, "tamberlock")
        self.sb.seed_update_cache(OWN_VERSION, today_stamp(), root=self.root)
        self.sb.env["HOME"] = self.disk
        self.sb.env["FORCE_COLOR"] = "1"
        self.work = os.path.join(self.root, "app")
        self.store = self.work + "_tmbr"
        self.filler = os.path.join(self.disk, "filler")

    def fill(self, leave=0):
        """Fills the disk, then frees `leave` bytes."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        if leave:
            size = os.path.getsize(self.filler)
            os.truncate(self.filler, max(0, size - leave))

    def empty(self):
        if os.path.exists(self.filler):
            os.remove(self.filler)

    def project(self, files):
        for rel, data in files.items():
            self.sb.write(os.path.join(self.work, rel), data)

    def files(self, folder):
        out = {}
        for dirpath, _dirs, names in os.walk(folder):
            for name in names:
                full = os.path.join(dirpath, name)
                out[os.path.relpath(full, folder)] = self.sb.read(full)
        return out

    def save(self, message="m\n"):
        self.sb.message_file(message)
        return self.sb.run("sw", cwd=self.work)

    def test_a_save_on_a_full_disk_saves_nothing_and_says_so(self):
        self.project({"ignore.txt": "", "a": "A"})
        self.assertRun(self.save(), "done\n")
        self.project({"f%d" % i: os.urandom(20000) for i in range(12)})
        self.fill(leave=60000)
        run = self.save()
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, RED + "nothing was saved: writing to the store " + self.store +
                         " failed: no space left on device" + RESET + "\n")
        log = check_consistent(self, self.store)
        self.assertEqual(len(log), 1)
        self.assertEqual([n for n in os.listdir(self.store) if n.startswith(".tmp-")], [])
        # With room again, the save completes.
        self.empty()
        self.assertRun(self.save(), "done\n")
        self.assertEqual(save_point_contents(self.store, "SAVE_2"),
                         {k: v for k, v in self.files(self.work).items()})

    def test_a_restore_on_a_full_disk_names_what_it_could_not_write(self):
        saved = {"ignore.txt": b"", **{"f%d" % i: os.urandom(30000) for i in range(8)}}
        self.project(saved)
        self.assertRun(self.save(), "done\n")
        for i in range(8):
            self.sb.write(os.path.join(self.work, "f%d" % i), b"small %d" % i)
        self.sb.write(os.path.join(self.work, "extra"), "x")
        self.fill(leave=70000)
        run = self.sb.run("rls", cwd=self.work)
        self.assertEqual(run.status, 1, run.stdout)
        lines = run.stdout.splitlines(keepends=True)
        self.assertTrue(lines[-1].startswith(RED + "not restored, kept as they were: "), lines[-1])
        missing = lines[-1][len(RED + "not restored, kept as they were: "):-len(RESET + "\n")]
        missing = missing.split(", ")
        self.assertGreater(len(missing), 0)
        self.assertLess(len(missing), 8)
        for line in lines[:-1]:
            self.assertTrue(line.startswith("os: ") and "no space left on device" in line, line)
        now = self.files(self.work)
        for i in range(8):
            name = "f%d" % i
            # Old or new, never cut short.
            self.assertEqual(now[name], b"small %d" % i if name in missing else saved[name])
        self.assertEqual([n for n in now if ".tmbr-" in n], [])
        self.empty()
        self.assertRun(self.sb.run("rls", cwd=self.work), "done\n")
        self.assertEqual(self.files(self.work), saved)

    def test_a_read_out_on_a_full_disk_names_what_it_could_not_write(self):
        saved = {"ignore.txt": b"", **{"f%d" % i: os.urandom(30000) for i in range(8)}}
        self.project(saved)
        self.assertRun(self.save(), "done\n")
        self.fill(leave=70000)
        run = self.sb.run("rs", "SAVE_1", cwd=self.work)
        self.assertEqual(run.status, 1, run.stdout)
        target = os.path.join(self.work + "_tbout", "SAVE_1")
        lines = run.stdout.splitlines(keepends=True)
        self.assertEqual(lines[-2], "Read to:  " + target + "\n")
        head = RED + "not written to " + target + " ("
        self.assertTrue(lines[-1].startswith(head), lines[-1])
        written = self.files(target)
        for name, data in written.items():
            self.assertEqual(data, saved[name], name)  # nothing cut short
        self.assertLess(len(written), len(saved))

    def test_an_export_onto_a_full_disk_is_a_red_line(self):
        self.project({"ignore.txt": "", "a": os.urandom(50000)})
        self.assertRun(self.save(), "done\n")
        stick = os.path.join(self.disk, "stick")
        os.makedirs(stick)
        self.fill(leave=10000)
        run = self.sb.run("pu", stick, cwd=self.work)
        self.assertEqual(run.status, 1, run.stdout)
        self.assertTrue(run.stdout.startswith(RED + "the archive " +
                                              os.path.join(stick, "tamberlock", "app.zip") +
                                              " was not written: "), run.stdout)
        self.assertNotIn("done", run.stdout)
        self.assertEqual(os.listdir(os.path.join(stick, "tamberlock")), [])


if __name__ == "__main__":
    unittest.main()
