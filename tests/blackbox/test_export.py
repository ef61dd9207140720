"""`pu` and `lu` on the real binary in the sandbox."""

import os
import re
import stat
import subprocess
import time
import unittest
import zipfile

from harness import IS_WINDOWS, RED, RESET, SandboxTest, host_mode


class Push(SandboxTest):
    def setUp(self):
        super().setUp()
        self.usb = os.path.join(self.sb.top, "usb")
        self.dest = os.path.join(self.usb, "tamberlock")

    def names(self, archive):
        with zipfile.ZipFile(os.path.join(self.dest, archive)) as z:
            self.assertIsNone(z.testzip())
            return z.namelist()

    def test_only_real_projects_with_a_store_are_exported(self):
        sb = self.sb
        sb.project("a", {"main.c": "int main;\n", "src/util.c": "u\n"})
        sb.project("a_tmbr", {"logs.json": "[]", "files/1": "blob"})
        sb.project("b", {"x": "no store folder"})
        sb.project("c_tmbr", {"logs.json": "[]"})
        os.makedirs(os.path.join(sb.root, ".tmp"), exist_ok=True)
        sb.write(os.path.join(sb.root, "d"), "a file")
        sb.project("d_tmbr", {"logs.json": "[]"})
        before = int(time.time())
        self.assertRun(sb.run("pu", self.usb), "done\n")
        after = int(time.time())
        self.assertEqual(sorted(os.listdir(self.dest)), ["a.zip"])
        self.assertEqual(self.names("a.zip"), [
            "a/", "a/main.c", "a/src/", "a/src/util.c",
            "a_tmbr/", "a_tmbr/files/", "a_tmbr/files/1", "a_tmbr/logs.json"])
        with zipfile.ZipFile(os.path.join(self.dest, "a.zip")) as z:
            self.assertEqual(z.read("a/src/util.c"), b"u\n")
            for info in z.infolist():
                source = os.path.join(sb.root, info.filename.rstrip("/"))
                self.assertEqual(info.external_attr >> 16, host_mode(os.lstat(source).st_mode))
                # Every entry bears the time of the export, not its file's.
                when = int.from_bytes(info.extra[-4:], "little", signed=True)
                self.assertTrue(before <= when <= after, info.filename)

    def test_a_root_folder_that_cannot_be_listed_stops_the_process(self):
        sb = self.sb
        not_a_folder = os.path.join(sb.top, "root-is-a-file")
        sb.write(not_a_folder, "x")
        sb.write(os.path.join(self.dest, "old.zip"), "an old archive")
        run = sb.without_failed_fetch(
            sb.run("pu", self.usb, env={"SNAP_USER_COMMON": sb.host(not_a_folder)}))
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.status, 2, run.stderr)
        self.assertIn("root-is-a-file", run.stderr)
        self.assertEqual(os.listdir(self.dest), [])  # emptied before the root was listed

    def test_destination_is_emptied_and_created(self):
        sb = self.sb
        sb.project("p", {"f": "1"})
        sb.project("p_tmbr", {"logs.json": "[]"})
        sb.write(os.path.join(self.dest, "old.zip"), "an old archive")
        sb.write(os.path.join(self.dest, "notes", "keep.txt"), "other files")
        self.assertRun(sb.run("pu", self.usb), "done\n")
        self.assertEqual(sorted(os.listdir(self.dest)), ["p.zip"])
        # With no project at all, the destination is still made (and emptied).
        fresh = os.path.join(sb.top, "fresh")
        for name in ("p", "p_tmbr"):
            subprocess.run(["rm", "-rf", os.path.join(sb.root, name)], check=True)
        self.assertRun(sb.run("pu", fresh), "done\n")
        self.assertEqual(os.listdir(os.path.join(fresh, "tamberlock")), [])
        self.assertRun(sb.run("pu", self.usb), "done\n")
        self.assertEqual(os.listdir(self.dest), [])

    @unittest.skipIf(IS_WINDOWS, "Wine shows a Unix link as the file it leads to and hides a "
                     "dangling one; Windows links are tested on Windows itself")
    def test_symbolic_link_keeps_the_rest_and_the_store_folder(self):
        sb = self.sb
        sb.project("a", {"1.txt": "one", "3.txt": "three", "z/9.txt": "nine"})
        os.symlink("1.txt", os.path.join(sb.root, "a", "2-link"))
        os.symlink("/nowhere/at/all", os.path.join(sb.root, "a", "z", "dangling"))
        sb.project("a_tmbr", {"logs.json": "[]"})
        self.assertRun(sb.run("pu", self.usb), "done\n")
        self.assertEqual(self.names("a.zip"), [
            "a/", "a/1.txt", "a/2-link", "a/3.txt", "a/z/", "a/z/9.txt", "a/z/dangling",
            "a_tmbr/", "a_tmbr/logs.json"])
        with zipfile.ZipFile(os.path.join(self.dest, "a.zip")) as z:
            info = z.getinfo("a/2-link")
            self.assertTrue(stat.S_ISLNK(info.external_attr >> 16))
            self.assertEqual(z.read(info), b"1.txt")
        out = subprocess.run(["unzip", "-t", os.path.join(self.dest, "a.zip")],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout)

    def test_store_folder_behind_a_link_is_exported(self):
        sb = self.sb
        sb.project("a", {"f": "1"})
        elsewhere = os.path.join(sb.top, "stores", "a_tmbr")
        sb.write(os.path.join(elsewhere, "logs.json"), "[]")
        os.symlink(elsewhere, os.path.join(sb.root, "a_tmbr"))
        self.assertRun(sb.run("pu", self.usb), "done\n")
        self.assertEqual(self.names("a.zip"), ["a/", "a/f", "a_tmbr/", "a_tmbr/logs.json"])

    def test_refuses_a_destination_that_is_or_holds_the_root_folder(self):
        sb = self.sb
        sb.project("a", {"f": "1"})
        sb.project("a_tmbr", {"logs.json": "[]"})
        # HOME/tamberlock is the root folder itself.
        run = sb.run("pu", sb.home)
        self.assertEqual(run.status, 1)
        root = sb.host(sb.root)
        self.assertEqual(run.stdout, "cannot export into " + root + ": it is or holds the root "
                         "folder " + root + ", which emptying it would remove; "
                         "nothing was removed\n")
        self.assertEqual(sorted(os.listdir(sb.root)), [".tmp", "a", "a_tmbr", "update.txt"])
        # A root folder further below the destination folder, and through a link.
        deep = os.path.join(sb.top, "drive", "tamberlock", "work", "root")
        os.makedirs(os.path.join(deep, "p"))
        os.makedirs(os.path.join(deep, "p_tmbr"))
        os.symlink(os.path.join(sb.top, "drive"), os.path.join(sb.top, "drive-link"))
        for usb in (os.path.join(sb.top, "drive"), os.path.join(sb.top, "drive-link")):
            run = sb.run("pu", usb, env={"SNAP_USER_COMMON": deep, "NO_COLOR": "1"})
            self.assertEqual(run.status, 1, usb)
            self.assertIn("nothing was removed", run.stdout)
            self.assertTrue(os.path.isdir(os.path.join(deep, "p_tmbr")))
        run = sb.run("pu", sb.home, env={"FORCE_COLOR": "1"})
        self.assertTrue(run.stdout.startswith(RED) and run.stdout.endswith(RESET + "\n"))

    def test_refuses_a_destination_inside_the_root_folder(self):
        sb = self.sb
        p = sb.project("a", {"f": "1", "tamberlock/mine.c": "mine"})
        sb.project("a_tmbr", {"logs.json": "[]"})
        run = sb.run("pu", ".", cwd=p)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, "cannot export into tamberlock: it lies inside the root folder " +
                         sb.host(sb.root) + ", where emptying it would remove what the projects "
                         "hold; nothing was removed\n")
        self.assertEqual(sb.read(os.path.join(p, "tamberlock", "mine.c")), b"mine")

    def test_archive_that_cannot_be_written_is_a_red_line_and_status_1(self):
        sb = self.sb
        for name in ("a", "b"):
            sb.project(name, {"f": name})
            sb.project(name + "_tmbr", {"logs.json": "[]"})
        blocker = os.path.join(sb.top, "plainfile")
        sb.write(blocker, "not a folder")
        run = sb.run("pu", blocker, env={"FORCE_COLOR": "1"})
        self.assertEqual(run.status, 1)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 2, run.stdout)
        for line, name in zip(lines, ("a", "b")):
            archive = sb.host(os.path.join(blocker, "tamberlock", name + ".zip"))
            self.assertTrue(line.startswith(RED + "the archive " + archive + " was not written: "),
                            line)
            self.assertTrue(line.endswith(RESET))
        self.assertNotIn("done", run.stdout)

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_file_is_named_and_the_export_goes_on(self):
        sb = self.sb
        sb.project("a", {"1": "one", "2": "two", "3": "three"})
        sb.project("a_tmbr", {"logs.json": "[]"})
        os.chmod(os.path.join(sb.root, "a", "2"), 0)
        run = sb.run("pu", self.usb)
        self.assertEqual(run.status, 0)
        self.assertIn(os.path.join(sb.root, "a", "2"), run.stdout)
        self.assertTrue(run.stdout.endswith("done\n"))
        self.assertEqual(self.names("a.zip"), ["a/", "a/1", "a/3", "a_tmbr/", "a_tmbr/logs.json"])

    def test_usage(self):
        self.assertRun(self.sb.run("pu"), "expecting 1 argument: usbpath\n", status=1)
        self.assertRun(self.sb.run("lu", "x"), "expecting no arguments\n", status=1)


class ListDrives(SandboxTest):
    def test_header_then_numbered_writable_media_mount_points(self):
        run = self.sb.run("lu")
        self.assertEqual((run.status, run.stderr), (0, ""))
        lines = run.stdout.split("\n")
        self.assertEqual(lines[-1], "")
        header, rows = lines[0], lines[1:-1]
        self.assertTrue(re.fullmatch(r"No  MountPoint {2,}", header), header)
        for number, row in enumerate(rows, 1):
            self.assertTrue(re.fullmatch(r"%d +(/run)?/media\S* +" % number, row), row)
            self.assertEqual(len(row), len(header))


if __name__ == "__main__":
    unittest.main()
