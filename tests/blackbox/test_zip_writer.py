"""The zip writer alone (through tests/tools/write_zip_tool.cpp), its archives
read back with Python's zipfile and `unzip -t`."""

import os
import shlex
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

from harness import IS_WINDOWS, MISSING_FOLDER_TEXT, host_mode, host_path

PIECE = 4096  # small pieces, so that a file of a few pieces exercises the joins


def run_tool(folder, out, *options):
    runner = shlex.split(os.environ.get("TAMBERLOCK_RUNNER", ""))
    if IS_WINDOWS:  # the Windows tool takes Windows paths
        folder, out = host_path(folder), host_path(out)
    proc = subprocess.run(runner + [os.environ["WRITE_ZIP_TOOL"], folder, out, *options],
                          capture_output=True, timeout=300)
    return proc.returncode, proc.stdout.decode("utf-8", "surrogateescape")


def unzip_test(path):
    proc = subprocess.run(["unzip", "-t", path], capture_output=True, timeout=300)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def extra_fields(extra):
    fields = {}
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        fields[tag] = extra[4:4 + size]
        extra = extra[4 + size:]
    return fields


def pseudo_random(n, seed=1):
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 6364136223846793005 + 1442695040888963407) & (2 ** 64 - 1)
        out += (x >> 33).to_bytes(4, "little")
    return bytes(out[:n])


class TreeTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="tmbr-zip-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.src = os.path.join(self.top, "src")
        self.out = os.path.join(self.top, "out", "t.zip")
        os.makedirs(os.path.dirname(self.out))

    def put(self, rel, data, mode=None):
        path = os.path.join(self.src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def mkdir(self, rel, mode=None):
        path = os.path.join(self.src, rel)
        os.makedirs(path, exist_ok=True)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def leftovers(self):
        return [n for n in os.listdir(os.path.dirname(self.out)) if n.endswith(".part")]


class Entries(TreeTest):
    def build(self):
        self.files = {
            "B/z": b"upper case sorts first",
            "a/x/deep.txt": b"deep\n" * 1000,
            "a/x/empty": b"",
            "a/y": pseudo_random(5 * PIECE + 17),          # several pieces, not compressible
            "a/y2": b"abc" * (3 * PIECE // 3),             # a whole number of pieces
            "a.txt": b"after the folder a",
            "\u00e9t\u00e9.txt": "caf\u00e9".encode(),
        }
        for rel, data in self.files.items():
            self.put(rel, data)
        self.mkdir("e")
        os.chmod(self.put("a/x/run.sh", b"#!/bin/sh\n"), 0o755)
        self.files["a/x/run.sh"] = b"#!/bin/sh\n"
        os.chmod(self.put("a/readonly", b"ro"), 0o444)
        self.files["a/readonly"] = b"ro"
        os.chmod(self.mkdir("a/x"), 0o750)
        os.symlink("../a.txt", os.path.join(self.src, "a", "link"))

    def test_names_order_folders_data_and_modes(self):
        self.build()
        before = int(time.time())
        status, output = run_tool(self.src, self.out, "--piece-size", str(PIECE))
        self.assertEqual((status, output), (0, ""))
        with zipfile.ZipFile(self.out) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], [
                "B/", "B/z", "a/", "a/link", "a/readonly", "a/x/", "a/x/deep.txt",
                "a/x/empty", "a/x/run.sh", "a/y", "a/y2", "a.txt", "e/", "\u00e9t\u00e9.txt"])
            self.assertIsNone(z.testzip())
            for info in infos:
                path = os.path.join(self.src, info.filename.rstrip("/"))
                st = os.lstat(path)
                # (Wine shows a Unix link as the file it leads to.)
                self.assertEqual(info.external_attr >> 16, host_mode(st.st_mode), info.filename)
                fields = extra_fields(info.extra)
                self.assertEqual(fields[0x5455], b"\x01" + struct.pack("<i", int(st.st_mtime)))
                self.assertEqual(info.date_time, time.gmtime(int(st.st_mtime))[:5] +
                                 (time.gmtime(int(st.st_mtime))[5] // 2 * 2,))
                if info.filename.endswith("/"):
                    self.assertEqual((info.file_size, info.compress_size), (0, 0))
                    self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
                    self.assertEqual(info.external_attr & 0x10, 0x10)
                    continue
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, info.filename)
                self.assertEqual(info.external_attr & 0x10, 0)
                if info.filename == "a/link":
                    if IS_WINDOWS:  # the file the link leads to
                        self.assertEqual(z.read(info), self.files["a.txt"])
                        continue
                    self.assertTrue(stat.S_ISLNK(info.external_attr >> 16))
                    self.assertEqual(z.read(info), b"../a.txt")
                    continue
                self.assertEqual(z.read(info), self.files[info.filename], info.filename)
                self.assertEqual(info.external_attr & 0x01,
                                 0 if st.st_mode & 0o200 else 1, info.filename)
            self.assertTrue(infos[-1].flag_bits & 0x800)  # UTF-8 name
            self.assertFalse(infos[1].flag_bits & 0x800)
        self.assertLessEqual(before - 5, int(os.stat(os.path.join(self.src, "a.txt")).st_mtime))
        status, text = unzip_test(self.out)
        self.assertEqual(status, 0, text)
        self.assertIn("No errors detected", text)
        # unzip recreates the link and the modes.
        back = os.path.join(self.top, "back")
        subprocess.run(["unzip", "-q", self.out, "-d", back], check=True, timeout=300)
        if not IS_WINDOWS:  # no link and no execute bit come from Windows
            self.assertEqual(os.readlink(os.path.join(back, "a", "link")), "../a.txt")
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(back, "a/x/run.sh")).st_mode),
                             0o755)
        self.assertEqual(self.leftovers(), [])

    def test_output_does_not_depend_on_the_thread_count(self):
        self.build()
        archives = []
        for threads in ("1", "2", "4"):
            out = self.out + "." + threads
            status, _ = run_tool(self.src, out, "--threads", threads, "--piece-size", str(PIECE))
            self.assertEqual(status, 0)
            with open(out, "rb") as f:
                archives.append(f.read())
        self.assertEqual(archives[0], archives[1])
        self.assertEqual(archives[0], archives[2])

    def test_central_directory_spilled_to_disk_gives_the_same_archive(self):
        self.build()
        archives = []
        for buffer in ("1048576", "1", "100"):
            out = self.out + "." + buffer
            status, _ = run_tool(self.src, out, "--central-buffer", buffer)
            self.assertEqual(status, 0)
            with open(out, "rb") as f:
                archives.append(f.read())
        self.assertEqual(archives[1], archives[0])
        self.assertEqual(archives[2], archives[0])
        self.assertEqual(self.leftovers(), [])

    def test_zip64_fields_read_back(self):
        self.build()
        status, _ = run_tool(self.src, self.out, "--zip64-threshold", "0",
                             "--piece-size", str(PIECE))
        self.assertEqual(status, 0)
        with open(self.out, "rb") as f:
            raw = f.read()
        self.assertIn(b"PK\x06\x06", raw)  # the Zip64 end record
        with zipfile.ZipFile(self.out) as z:
            self.assertIsNone(z.testzip())
            for info in z.infolist():
                self.assertIn(0x0001, extra_fields(info.extra), info.filename)
                if info.filename in self.files:
                    self.assertEqual(z.read(info), self.files[info.filename])
        status, text = unzip_test(self.out)
        self.assertEqual(status, 0, text)

    def test_fixed_time_for_every_entry(self):
        self.build()
        when = 1700000000  # 2023-11-14 22:13:20 UTC
        status, _ = run_tool(self.src, self.out, "--fixed-time", str(when))
        self.assertEqual(status, 0)
        with zipfile.ZipFile(self.out) as z:
            for info in z.infolist():
                self.assertEqual(info.date_time, (2023, 11, 14, 22, 13, 20))
                self.assertEqual(extra_fields(info.extra)[0x5455], b"\x01" + struct.pack("<i", when))


class Edges(TreeTest):
    def test_empty_and_missing_folders_give_archives_without_entries(self):
        os.makedirs(self.src)
        for folder, lines in ((self.src, ""), (os.path.join(self.top, "missing"), "zip: ")):
            status, output = run_tool(folder, self.out)
            self.assertEqual(status, 0)
            self.assertTrue(output.startswith(lines))
            with zipfile.ZipFile(self.out) as z:
                self.assertEqual(z.infolist(), [])

    def test_existing_archive_is_replaced(self):
        self.put("f", b"new")
        with open(self.out, "wb") as f:
            f.write(b"old archive")
        self.assertEqual(run_tool(self.src, self.out)[0], 0)
        with zipfile.ZipFile(self.out) as z:
            self.assertEqual(z.namelist(), ["f"])

    def test_missing_output_folder_is_a_failure_and_leaves_nothing(self):
        self.put("f", b"x")
        out = os.path.join(self.top, "nowhere", "t.zip")
        status, output = run_tool(self.src, out)
        self.assertEqual(status, 1)
        self.assertIn(MISSING_FOLDER_TEXT, output)
        self.assertFalse(os.path.exists(os.path.dirname(out)))

    @unittest.skipIf(IS_WINDOWS, "Windows has no named pipes in folders; Wine cannot examine a "
                     "Unix FIFO at all")
    def test_fifo_is_named_and_left_out_and_the_walk_goes_on(self):
        self.put("a", b"1")
        os.mkfifo(os.path.join(self.src, "b"))
        self.put("c", b"3")
        status, output = run_tool(self.src, self.out)
        self.assertEqual(status, 0)
        self.assertEqual(output, "zip: " + os.path.join(self.src, "b") +
                         ": not a file, folder or link; left out\n")
        with zipfile.ZipFile(self.out) as z:
            self.assertEqual(z.namelist(), ["a", "c"])

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_file_and_folder_are_named_and_the_rest_is_kept(self):
        self.put("a", b"1")
        os.chmod(self.put("b", b"2"), 0)
        os.chmod(self.mkdir("c"), 0)
        self.addCleanup(os.chmod, os.path.join(self.src, "c"), 0o755)
        self.put("d", b"4")
        status, output = run_tool(self.src, self.out)
        self.assertEqual(status, 0)
        self.assertIn(os.path.join(self.src, "b"), output)
        self.assertIn(os.path.join(self.src, "c"), output)
        with zipfile.ZipFile(self.out) as z:
            self.assertEqual(z.namelist(), ["a", "c/", "d"])


if __name__ == "__main__":
    unittest.main()
