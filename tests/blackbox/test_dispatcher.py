import os
import unittest

from harness import IS_WINDOWS, OWN_VERSION, RED, RESET, SandboxTest, today_stamp

HELP = """tamberlock provides tools to help in managing programs' sources.
The backup store is located in project_tmbr assuming project is the name of a project folder.
Please remember to backup it up in an external harddisk or your own virtual machine.

Also use the program meld (https://meldmerge.org) during merging.

The commands should be run after switching into the project directory. All projects
must be stored in the directory gotten from running 'tamberlock pwd'

Commands:
  pwd     Prints working directory. All work should be in this directory.
          All relative paths are checked from this directory

  iw      Inspects Work. Tells if work has been done and prints the details.
  sw      Saves the current work to the backup store.
  rs      Reads a save of the project from the backup store to a specific path.
          It expects a saveName

  vas     Views all save points of a project.
  sas     Searches all save points for a search string. It expects a searchStr

  vclc    View Current Line Changes. Expects a filename gotten from 'iw' command
  vofc    View Old File Changes. Prints file changes between two save points.
          It expects oldSavePoint and newSavePoint
  volc    View Old Line Changes. It expects oldSavePoint, newSavePoint and a
          filename gotten from 'vofc' command above for the save points.

  rls     Restores from the last saved point.
  rlsf    Restores file from the last save point.

  pu      Pushes all projects in zips to a USB. It expects a driver letter


"""


class HelpAndPwd(SandboxTest):
    def test_help_words_print_the_33_lines_and_one_more_line_end(self):
        self.assertEqual(HELP.count("\n"), 33)
        for word in ("h", "help", "--help"):
            with self.subTest(word=word):
                self.assertRun(self.sb.run(word), HELP + "\n")
        self.assertRun(self.sb.run("help", "extra", "words"), HELP + "\n")

    def test_pwd_prints_the_root_folder_not_the_working_folder(self):
        project = self.sb.project("app")
        root = self.sb.host(self.sb.root)
        self.assertRun(self.sb.run("pwd", cwd=project), root + "\n")
        self.assertRun(self.sb.run("pwd", "ignored", cwd=project), root + "\n")

    def test_root_folder_from_snap_user_common(self):
        other = os.path.join(self.sb.top, "elsewhere", "projects")
        home = self.sb.home
        cases = [
            ("", self.sb.root),
            (os.path.join(home, "snap", "go", "common"), self.sb.root),
            (os.path.join(home, "snap", "gopher"), self.sb.root),
            (os.path.join(home, "snap", "Go", "common"), os.path.join(home, "snap", "Go", "common")),
            (other, other),
        ]
        self.sb.seed_update_cache(OWN_VERSION, today_stamp(), root=cases[3][1])
        for value, expected in cases:
            with self.subTest(value=value):
                # Paths into the sandbox reach the binary in its host's form.
                run = self.sb.run("pwd", env={"SNAP_USER_COMMON": value})
                if value == other:
                    # A root without an update cache makes the start fetch; in
                    # the sandbox that meets a closed port on 127.0.0.1.
                    run = self.sb.without_failed_fetch(run)
                self.assertRun(run, self.sb.host(expected) + "\n")
        # The scratch folder is made at start, which also makes a missing root.
        self.assertTrue(os.path.isdir(os.path.join(other, ".tmp")))

    def test_default_root_folder_is_created(self):
        for name in os.listdir(self.sb.root):
            os.remove(os.path.join(self.sb.root, name))
        os.rmdir(self.sb.root)
        run = self.sb.without_failed_fetch(self.sb.run("pwd", cwd=self.sb.home))
        self.assertRun(run, self.sb.host(self.sb.root) + "\n")
        self.assertTrue(os.path.isdir(os.path.join(self.sb.root, ".tmp")))


class Dispatch(SandboxTest):
    def test_no_command_word(self):
        run = self.sb.run()
        self.assertRun(run, "expected a command. Open help to view commands.\n", status=1)
        self.assertFalse(os.path.exists(os.path.join(self.sb.root, ".tmp")))

    def test_unmatched_words_end_with_status_0(self):
        cases = [
            (["foo", "bar", "baz"], "Invalid arguments: foo bar baz\n"),
            (["HELP"], "Invalid arguments: HELP\n"),
            (["Sw"], "Invalid arguments: Sw\n"),
            ([""], "Invalid arguments: \n"),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertRun(self.sb.run(*words), expected)

    def test_wrong_word_counts_print_the_usage_message(self):
        cases = [
            (["iw", "x"], "expecting no arguments."),
            (["sw", "x"], "expecting no argument."),
            (["rs"], "expecting 1 arguments: saveName"),
            (["rs", "a", "b"], "expecting 1 arguments: saveName"),
            (["vas", "x"], "expecting no argument"),
            (["sas"], "expecting 1 argument: searchString"),
            (["sas", "two", "words"], "expecting 1 argument: searchString"),
            (["vclc"], "expecting 1 arguments: filename"),
            (["vofc", "SAVE_1"], "expecting 2 arguments: oldSavePoint and newSavePoint"),
            (["vofc", "a", "b", "c"], "expecting 2 arguments: oldSavePoint and newSavePoint"),
            (["volc", "a", "b"], "expecting 3 arguments: oldSavePoint, newSavePoint and filename"),
            (["rls", "x"], "expecting no arguments"),
            (["rlsf"], "expecting a filename"),
            (["lu", "x"], "expecting no arguments"),
            (["pu"], "expecting 1 argument: usbpath"),
        ]
        project = self.sb.project("app", {"ignore.txt": ""})
        for words, usage in cases:
            with self.subTest(words=words):
                self.assertRun(self.sb.run(*words, cwd=project), usage + "\n", status=1)
        # A wrong count does no work: no store folder appears.
        self.assertFalse(os.path.exists(project + "_tmbr"))

    def test_red_lines_carry_colour_when_the_environment_asks_for_it(self):
        run = self.sb.run("foo", env={"FORCE_COLOR": "1"})
        self.assertRun(run, RED + "Invalid arguments: foo" + RESET + "\n")
        run = self.sb.run("foo", env={"FORCE_COLOR": "1", "NO_COLOR": "1"})
        self.assertRun(run, "Invalid arguments: foo\n")
        run = self.sb.run(env={"COLORTERM": "truecolor"})
        self.assertRun(run, RED + "expected a command. Open help to view commands." + RESET + "\n",
                       status=1)

    def test_missing_home_folder_stops_with_status_2(self):
        run = self.sb.run("pwd", env={"HOME": None})
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stdout, "")
        self.assertTrue(run.stderr.startswith("os error: "), run.stderr)


if __name__ == "__main__":
    unittest.main()


@unittest.skipIf(IS_WINDOWS, "the variables are glibc's")
class ChildrenSeeTheUsersEnvironment(SandboxTest):
    """A command on a large project may start itself again with settings of
    its own for the C library; the editor it opens must still get the user's
    environment as it was."""

    _DUMPING_EDITOR = """#!/bin/sh
env > "${ENV_DUMP:-/dev/null}"
printf 'one\\n' > "$1"
"""

    def test_the_editor_of_a_save_gets_the_environment_as_given(self):
        self.sb._install("vi", self._DUMPING_EDITOR)
        dump = os.path.join(self.sb.top, "env.txt")
        caches = os.path.join(self.sb.cache_home, "tamberlock")
        # The cache's size as a mid-sized and as a large project's; the
        # tunables None: not set by the user, else the user's own.
        cases = [(1 << 20, None), (3 << 20, None), (3 << 20, "glibc.malloc.tcache_count=7")]
        for i, (size, given) in enumerate(cases):
            with self.subTest(size=size, given=given):
                work = self.sb.project(f"p{i}", {"a.txt": "x\n", "ignore.txt": ""})
                before = set(os.listdir(caches)) if os.path.isdir(caches) else set()
                self.assertEqual(self.sb.run("sw", cwd=work).status, 0)
                # The project's working-file cache grown to that size
                # (garbled: it is only read again).
                works = [n for n in set(os.listdir(caches)) - before if n.endswith(".work")]
                self.assertEqual(len(works), 1)
                with open(os.path.join(caches, works[0]), "ab") as f:
                    f.write(b"\0" * size)
                self.sb.write(os.path.join(work, "a.txt"), "y\n")
                env = {"ENV_DUMP": dump, "GLIBC_TUNABLES": given}
                run = self.sb.run("sw", cwd=work, env=env)
                self.assertEqual(run.status, 0, msg=run.stdout + run.stderr)
                self.assertEqual(self.sb.run("iw", cwd=work).stdout,
                                 f"no changes made to working folder '{work}'\n")
                seen = dict(line.split("=", 1) for line in
                            self.sb.read(dump).decode().splitlines() if "=" in line)
                self.assertEqual(seen.get("GLIBC_TUNABLES"), given)
                _, sent = self.sb.command("sw", env=env)
                # The shell adds only these of its own.
                self.assertEqual(sorted(set(seen) - set(sent) - {"PWD", "SHLVL", "_"}), [])
