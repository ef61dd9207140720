"""Cases that only the Windows build has: drive letters, the Windows version
rule of the colour decision, wide command lines and file names. They run
against tamberlock.exe under Wine."""

import json
import os
import shutil
import subprocess
import time
import unittest
import zipfile

from harness import IS_WINDOWS, OWN_VERSION, RED, RESET, SandboxTest, today_stamp

# Drive letters that only this module maps in the Wine prefix.
_DRIVE = "t:"


@unittest.skipUnless(IS_WINDOWS, "Windows build only")
class WindowsSandboxTest(SandboxTest):
    def map_drive(self, letter=_DRIVE):
        """Maps a Wine drive letter onto a fresh folder of the sandbox and
        returns that folder (the drive's root)."""
        folder = os.path.join(self.sb.top, "drive-" + letter[0])
        os.makedirs(folder)
        link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", letter)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(folder, link)
        self.addCleanup(os.remove, link)
        return folder

    def write_store(self, store, tree, blobs):
        """A store with one save point SAVE_1 whose tree is `tree`, keys as
        given (a store written on Windows has backslashes in them)."""
        log = [{"datetime": "2026-01-01 10:00:00 +0100", "msg": "m\n", "name": "SAVE_1"}]
        self.sb.write(os.path.join(store, "logs.json"), json.dumps(log, separators=(",", ":")))
        self.sb.write(os.path.join(store, "trees", "SAVE_1.json"),
                      json.dumps(tree, separators=(",", ":"), sort_keys=True))
        for name, data in blobs.items():
            self.sb.write(os.path.join(store, "files", name), data)

    def copy_binary(self, name):
        path = os.path.join(self.sb.top, name)
        shutil.copy(os.environ["TAMBERLOCK_BIN"], path)
        return path


class ColourByWindowsVersion(WindowsSandboxTest):
    # The prefix reports Windows 7; scripts/wine-prefix.sh makes Wine report
    # 10.0 (build 19043 and so past 10586) to tmbr-win10.exe and 6.3 to
    # tmbr-win81.exe.
    def test_the_version_decides_when_the_environment_says_nothing(self):
        win10 = self.copy_binary("tmbr-win10.exe")
        win81 = self.copy_binary("tmbr-win81.exe")
        plain = "Invalid arguments: foo\n"
        red = RED + "Invalid arguments: foo" + RESET + "\n"
        cases = [
            (None, {}, plain),
            (win10, {}, red),
            (win81, {}, plain),
            (win10, {"NO_COLOR": "1"}, plain),
            # ANSICON counts on an older Windows only.
            (win81, {"ANSICON": "80x25 (80x300)"}, red),
            (None, {"ANSICON": ""}, red),
        ]
        for binary, env, expected in cases:
            with self.subTest(binary=binary and os.path.basename(binary), env=env):
                self.assertRun(self.sb.run("foo", env=env, binary=binary), expected)

    def test_redirected_output_keeps_the_sequences(self):
        # Standard output is a pipe here; the console switch fails quietly and
        # the sequences are written all the same.
        win10 = self.copy_binary("tmbr-win10.exe")
        run = self.sb.run(env={}, binary=win10)
        self.assertRun(run, RED + "expected a command. Open help to view commands." + RESET + "\n",
                       status=1)


class NonAsciiNames(WindowsSandboxTest):
    def test_command_line_words_arrive_as_utf8(self):
        run = self.sb.run("gr\u00fc\u00dfe", "\u65e5\u672c \u8a9e", "")
        self.assertRun(run, "Invalid arguments: gr\u00fc\u00dfe \u65e5\u672c \u8a9e \n")

    def test_home_and_root_folders_with_non_ascii_names(self):
        home = os.path.join(self.sb.top, "h\u00e9l\u00e8ne \u65e5")
        root = os.path.join(home, "tamberlock")
        os.makedirs(root)
        self.sb.seed_update_cache(OWN_VERSION, today_stamp(), root=root)
        run = self.sb.run("pwd", env={"HOME": home}, cwd=home)
        self.assertRun(run, self.sb.host(root) + "\n")
        self.assertTrue(os.path.isdir(os.path.join(root, ".tmp")))

        other = os.path.join(self.sb.top, "\u00c5ngstr\u00f6m", "projects")
        os.makedirs(other)
        self.sb.seed_update_cache(OWN_VERSION, today_stamp(), root=other)
        run = self.sb.run("pwd", env={"SNAP_USER_COMMON": other})
        self.assertRun(run, self.sb.host(other) + "\n")
        self.assertTrue(os.path.isdir(os.path.join(other, ".tmp")))


    def test_file_names_outside_ascii_are_read_out(self):
        work = self.sb.project("caf\u00e9")
        self.write_store(work + "_tmbr", {"\u00fcber\\\u65e5\u672c.txt": "1.tmbrf"},
                         {"1.tmbrf": b"x\n"})
        out = os.path.join(self.sb.root, "caf\u00e9_tbout", "SAVE_1")
        self.assertRun(self.sb.run("rs", "SAVE_1", cwd=work),
                       "Read to:  " + self.sb.host(out) + "\n")
        self.assertEqual(self.sb.read(os.path.join(out, "\u00fcber", "\u65e5\u672c.txt")), b"x\n")


class DriveRootSave(WindowsSandboxTest):
    def test_save_at_a_drive_root(self):
        drive = self.map_drive()
        letter = _DRIVE.upper()
        for rel, text in {"ignore.txt": "", "main.c": "int main;\n", "src/x.c": "x\n"}.items():
            self.sb.write(os.path.join(drive, rel), text)
        self.sb.message_file("at the root\n")
        self.assertRun(self.sb.run("sw", cwd=drive), "done\n")
        store = os.path.join(drive, "_tmbr")
        with open(os.path.join(store, "trees", "SAVE_1.json"), "rb") as f:
            tree = json.loads(f.read())
        # Keys are relative to the root: no leading or doubled separator.
        self.assertEqual(sorted(tree), ["ignore.txt", "main.c", "src\\x.c"])
        self.assertRun(self.sb.run("iw", cwd=drive),
                       "no changes made to working folder '" + letter + "\\'\n")
        self.sb.write(os.path.join(drive, "src", "x.c"), "changed\n")
        # The lists drop the working folder's path, "T:\\" here, so no
        # separator is left in front.
        self.assertRun(self.sb.run("iw", cwd=drive),
                       "New Files: \n\n\nModified Files: \n    src\\x.c\n\n\n"
                       "Deleted Files: \n\n\n\n")
        # The store lies inside the working folder here: a second save keeps
        # it out, and a restore of the whole folder leaves it alone.
        self.sb.message_file("second\n")
        self.assertRun(self.sb.run("sw", cwd=drive), "done\n")
        with open(os.path.join(store, "trees", "SAVE_2.json"), "rb") as f:
            self.assertEqual(sorted(json.loads(f.read())), ["ignore.txt", "main.c", "src\\x.c"])
        self.sb.write(os.path.join(drive, "src", "x.c"), "lost\n")
        self.assertRun(self.sb.run("rls", cwd=drive), "done\n")
        self.assertEqual(self.sb.read(os.path.join(drive, "src", "x.c")), b"changed\n")
        self.assertEqual(sorted(os.listdir(os.path.join(store, "trees"))),
                         ["SAVE_1.json", "SAVE_2.json"])
        self.assertRun(self.sb.run("iw", cwd=drive),
                       "no changes made to working folder '" + letter + "\\'\n")


class HeldFiles(WindowsSandboxTest):
    def test_rls_names_a_file_another_program_holds_open(self):
        work = self.sb.project("app", {"ignore.txt": "", "a.txt": "saved a", "b.txt": "saved b"})
        self.sb.message_file("m\n")
        self.assertRun(self.sb.run("sw", cwd=work), "done\n")
        self.sb.write(os.path.join(work, "a.txt"), "mine a")
        self.sb.write(os.path.join(work, "b.txt"), "mine b")
        self.sb.write(os.path.join(work, "extra.txt"), "x")
        marker = os.path.join(self.sb.top, "held")
        holder = os.path.join(os.environ["TAMBERLOCK_FAKES"], "hold_open.exe")
        argv, env = self.sb.command(os.path.join(work, "a.txt"), marker, "60", binary=holder)
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        deadline = time.time() + 120
        while not os.path.exists(marker) and time.time() < deadline and proc.poll() is None:
            time.sleep(0.2)
        self.assertTrue(os.path.exists(marker), "the file was never held")
        run = self.sb.run("rls", cwd=work, env={"FORCE_COLOR": "1"})
        self.assertEqual(run.status, 1, run.stdout)
        lines = run.stdout.splitlines(keepends=True)
        self.assertEqual(len(lines), 2, run.stdout)
        self.assertTrue(lines[0].startswith("os: " + self.sb.host(os.path.join(work, "a.txt"))),
                        lines[0])
        self.assertEqual(lines[1], RED + "not restored, kept as they were: a.txt" + RESET + "\n")
        proc.kill()
        self.assertEqual(self.sb.read(os.path.join(work, "a.txt")), b"mine a")
        self.assertEqual(self.sb.read(os.path.join(work, "b.txt")), b"saved b")
        self.assertFalse(os.path.exists(os.path.join(work, "extra.txt")))
        self.assertEqual(sorted(os.listdir(work)), ["a.txt", "b.txt", "ignore.txt"])


class KeysFromAnotherHost(WindowsSandboxTest):
    def test_keys_windows_cannot_hold_are_named_and_skipped(self):
        work = self.sb.project("app")
        tree = {"A.txt": "1.tmbrf", "a.txt": "2.tmbrf", "x.": "1.tmbrf", "sp ": "1.tmbrf",
                "CON": "1.tmbrf", "a\tb": "1.tmbrf", "dir/con.txt": "1.tmbrf",
                "ok/fine.txt": "2.tmbrf"}
        self.write_store(work + "_tmbr", tree, {"1.tmbrf": b"one", "2.tmbrf": b"two"})
        target = os.path.join(work + "_tbout", "SAVE_1")
        run = self.sb.run("rs", "SAVE_1", cwd=work)
        cannot = 'os: tree entry "%s" cannot be unpacked on this host: "%s" %s\n'
        self.assertRun(run,
                       cannot % ("CON", "CON", "is a device name that Windows reserves") +
                       cannot % ("a\\tb", "a\\tb", "holds a character that Windows forbids in names") +
                       'os: tree entry "a.txt" names the same file on this host as "A.txt"\n' +
                       cannot % ("dir/con.txt", "con.txt", "is a device name that Windows reserves") +
                       cannot % ("sp ", "sp ", "ends in a dot or a space") +
                       cannot % ("x.", "x.", "ends in a dot or a space") +
                       "Read to:  " + self.sb.host(target) + "\n")
        self.assertEqual(sorted(os.listdir(target)), ["A.txt", "ok"])
        self.assertEqual(self.sb.read(os.path.join(target, "A.txt")), b"one")
        self.assertEqual(self.sb.read(os.path.join(target, "ok", "fine.txt")), b"two")


class DriveLetters(WindowsSandboxTest):
    def test_root_folder_at_a_drive_root_and_drive_relative(self):
        drive = self.map_drive()
        letter = _DRIVE.upper()
        self.sb.seed_update_cache(OWN_VERSION, today_stamp(), root=drive)
        os.makedirs(os.path.join(drive, "rel"))
        self.sb.seed_update_cache(OWN_VERSION, today_stamp(), root=os.path.join(drive, "rel"))
        self.assertRun(self.sb.run("pwd", env={"SNAP_USER_COMMON": letter + "\\"}), letter + "\\\n")
        self.assertTrue(os.path.isdir(os.path.join(drive, ".tmp")))
        # "T:rel" is relative to the drive's current folder (its root here).
        self.assertRun(self.sb.run("pwd", env={"SNAP_USER_COMMON": letter + "rel"}),
                       letter + "rel\n")
        self.assertTrue(os.path.isdir(os.path.join(drive, "rel", ".tmp")))


class Separators(WindowsSandboxTest):
    def test_rlsf_takes_either_separator(self):
        work = self.sb.project("app", {"src/deep/b.c": "changed", "keep.txt": "k"})
        self.write_store(work + "_tmbr", {"src\\deep\\b.c": "1.tmbrf", "keep.txt": "2.tmbrf"},
                         {"1.tmbrf": b"int b;\n", "2.tmbrf": b"k"})
        target = os.path.join(work, "src", "deep", "b.c")
        for name in ("src\\deep\\b.c", "src/deep/b.c", "\\src/deep\\b.c", "/src\\deep//b.c"):
            with self.subTest(name=name):
                self.sb.write(target, "changed")
                self.assertRun(self.sb.run("rlsf", name, cwd=work), "done\n")
                self.assertEqual(self.sb.read(target), b"int b;\n")
        self.assertRun(self.sb.run("rlsf", "src\\nothere.c", cwd=work),
                       "the file: src\\nothere.c wasn't in the last save point.\n", status=1)


class DriveRootProject(WindowsSandboxTest):
    def test_store_and_read_out_folders_lie_in_the_drive_root(self):
        drive = self.map_drive()
        self.sb.write(os.path.join(drive, "main.c"), "int main;\n")
        self.write_store(os.path.join(drive, "_tmbr"), {"main.c": "1.tmbrf", "src\\x.c": "2.tmbrf"},
                         {"1.tmbrf": b"int main;\n", "2.tmbrf": b"x\n"})
        letter = _DRIVE.upper()
        # The working folder is T:\ itself.
        self.assertRun(self.sb.run("rs", "SAVE_1", cwd=drive),
                       "Read to:  " + letter + "\\_tbout\\SAVE_1\n")
        out = os.path.join(drive, "_tbout", "SAVE_1")
        self.assertEqual(self.sb.read(os.path.join(out, "src", "x.c")), b"x\n")
        self.assertEqual(self.sb.read(os.path.join(out, "main.c")), b"int main;\n")
        os.remove(os.path.join(drive, "main.c"))
        self.assertRun(self.sb.run("rlsf", "\\main.c", cwd=drive), "done\n")
        self.assertEqual(self.sb.read(os.path.join(drive, "main.c")), b"int main;\n")


class DrivesAndExport(WindowsSandboxTest):
    def test_lu_lists_no_fixed_drive(self):
        # Wine's drives C: and Z: are fixed disks: only the header. (Wine
        # learns its drives when its mount manager starts, so a removable
        # drive cannot be added for one test.)
        self.assertRun(self.sb.run("lu"), "No  MountPoint  \n")

    def test_pu_to_a_bare_drive_is_relative_to_its_current_folder(self):
        drive = self.map_drive()
        letter = _DRIVE.upper()
        self.sb.project("app", {"ignore.txt": "", "a.c": "a\n"})
        self.sb.project("app_tmbr", {"logs.json": "[]"})
        # "T:" joined with "tamberlock" is "T:tamberlock": below the drive's
        # current folder, which is its root for a new process.
        self.assertRun(self.sb.run("pu", letter), "done\n")
        self.assertEqual(os.listdir(os.path.join(drive, "tamberlock")), ["app.zip"])
        with zipfile.ZipFile(os.path.join(drive, "tamberlock", "app.zip")) as z:
            self.assertEqual(z.namelist(), ["app/", "app/a.c", "app/ignore.txt",
                                            "app_tmbr/", "app_tmbr/logs.json"])
        shutil.rmtree(os.path.join(drive, "tamberlock"))
        self.assertRun(self.sb.run("pu", letter + "\\"), "done\n")
        self.assertEqual(os.listdir(os.path.join(drive, "tamberlock")), ["app.zip"])


if __name__ == "__main__":
    unittest.main()
