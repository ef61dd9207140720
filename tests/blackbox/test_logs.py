import os
import unittest

from handmade_store import write_log
from harness import PATH_VARIABLE, SandboxTest


def block(name, time, *lines):
    return ("Save Point Name:  " + name + "\nTime:  " + time + "\nMessage:\n\n"
            + "".join("    " + line + "\n" for line in lines) + "\n")


class LogViews(SandboxTest):
    def setUp(self):
        super().setUp()
        self.project = self.sb.project("app", {"a.txt": "a\n"})
        self.store = self.project + "_tmbr"

    def test_vas_shows_newest_first_with_trimmed_indented_message_lines(self):
        write_log(self.store, [
            {"datetime": "2026-01-01 10:00:00 CET", "msg": "fix parser\r\nadd tests", "name": "SAVE_1"},
            {"datetime": "2026-01-02 11:00:00 CET", "msg": "\tindented\n   spaced  \n", "name": "SAVE_2"},
            {"datetime": "2026-01-03 12:00:00 CET", "msg": "", "name": "SAVE_3"},
            {"name": "SAVE_4", "datetime": "t4"},
            None,
            {"datetime": "t6", "msg": "non\u00a0breaking\u3000", "name": "SAVE_6", "other": "x"},
        ])
        want = (block("SAVE_6", "t6", "non\u00a0breaking")
                + block("", "", "")
                + block("SAVE_4", "t4", "")
                + block("SAVE_3", "2026-01-03 12:00:00 CET", "")
                + block("SAVE_2", "2026-01-02 11:00:00 CET", "indented", "spaced", "")
                + block("SAVE_1", "2026-01-01 10:00:00 CET", "fix parser", "add tests"))
        self.assertRun(self.sb.run("vas", cwd=self.project), want)

    def test_nothing_to_show_is_an_empty_text_and_status_0(self):
        # No store folder; an unparsable log; a log holding null.
        self.assertRun(self.sb.run("vas", cwd=self.project), "")
        self.assertFalse(os.path.exists(self.store))
        for text in ('[{"datetime":"t","msg":"m","name":1}]', "", "{}", "null", "[]"):
            with self.subTest(log=text):
                write_log(self.store, text)
                self.assertRun(self.sb.run("vas", cwd=self.project), "")
                self.assertRun(self.sb.run("sas", "m", cwd=self.project), "")

    def test_sas_matches_any_word_as_a_substring_of_the_message(self):
        write_log(self.store, [
            {"datetime": "t1", "msg": "fix parser", "name": "SAVE_1"},
            {"datetime": "t2", "msg": "prefix only", "name": "SAVE_2"},
            {"datetime": "t3", "msg": "nothing here", "name": "fix tests"},
            {"datetime": "t4", "msg": "attests\nsecond line", "name": "SAVE_4"},
            {"datetime": "t5", "name": "SAVE_5"},
            None,
        ])
        run = self.sb.run("sas", "fix tests", cwd=self.project)
        self.assertRun(run, block("SAVE_4", "t4", "attests", "second line")
                       + block("SAVE_2", "t2", "prefix only")
                       + block("SAVE_1", "t1", "fix parser"))
        # Case-sensitive; the name and the time are never searched.
        self.assertRun(self.sb.run("sas", "Parser", cwd=self.project), "")
        self.assertRun(self.sb.run("sas", "t3", cwd=self.project), "")
        self.assertRun(self.sb.run("sas", " \tparser\n ", cwd=self.project),
                       block("SAVE_1", "t1", "fix parser"))

    def test_sas_with_an_empty_or_blank_string_shows_nothing(self):
        write_log(self.store, [{"datetime": "t", "msg": "  ", "name": "SAVE_1"}])
        for search in ("", "   ", "\t\n"):
            with self.subTest(search=search):
                self.assertRun(self.sb.run("sas", search, cwd=self.project), "")

    def test_pager_failures_end_with_the_red_error_text_and_status_1(self):
        write_log(self.store, [{"datetime": "t", "msg": "m", "name": "SAVE_1"}])
        run = self.sb.run("vas", cwd=self.project, env={"FAKE_PAGER_STATUS": "3"})
        self.assertRun(run, "Error occured.\nError: exit status 3\n\n", status=1)
        empty = os.path.join(self.sb.top, "empty-path")
        os.makedirs(empty)
        run = self.sb.run("sas", "m", cwd=self.project, env={"PATH": empty})
        self.assertRun(run, 'Error occured.\nError: exec: "more": executable file not found in ' +
                       PATH_VARIABLE + '\n\n', status=1)


if __name__ == "__main__":
    unittest.main()
