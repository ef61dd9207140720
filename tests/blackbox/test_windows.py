"""Cases that only the Windows build has: drive letters, the Windows version
rule of the colour decision, wide command lines and file names. They run
against tamberlock.exe under Wine."""

import os
import shutil
import unittest

from harness import IS_WINDOWS, RED, RESET, SandboxTest, today_stamp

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
        self.sb.seed_update_cache("1.24", today_stamp(), root=root)
        run = self.sb.run("pwd", env={"HOME": home}, cwd=home)
        self.assertRun(run, self.sb.host(root) + "\n")
        self.assertTrue(os.path.isdir(os.path.join(root, ".tmp")))

        other = os.path.join(self.sb.top, "\u00c5ngstr\u00f6m", "projects")
        os.makedirs(other)
        self.sb.seed_update_cache("1.24", today_stamp(), root=other)
        run = self.sb.run("pwd", env={"SNAP_USER_COMMON": other})
        self.assertRun(run, self.sb.host(other) + "\n")
        self.assertTrue(os.path.isdir(os.path.join(other, ".tmp")))


class DriveLetters(WindowsSandboxTest):
    def test_root_folder_at_a_drive_root_and_drive_relative(self):
        drive = self.map_drive()
        letter = _DRIVE.upper()
        self.sb.seed_update_cache("1.24", today_stamp(), root=drive)
        os.makedirs(os.path.join(drive, "rel"))
        self.sb.seed_update_cache("1.24", today_stamp(), root=os.path.join(drive, "rel"))
        self.assertRun(self.sb.run("pwd", env={"SNAP_USER_COMMON": letter + "\\"}), letter + "\\\n")
        self.assertTrue(os.path.isdir(os.path.join(drive, ".tmp")))
        # "T:rel" is relative to the drive's current folder (its root here).
        self.assertRun(self.sb.run("pwd", env={"SNAP_USER_COMMON": letter + "rel"}),
                       letter + "rel\n")
        self.assertTrue(os.path.isdir(os.path.join(drive, "rel", ".tmp")))


if __name__ == "__main__":
    unittest.main()
