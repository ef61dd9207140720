"""The README's shell, run as written: the first-day block, then the example
of every command in the command table, in order, with bash in the sandbox;
and the line that writes the update cache.

The blocks are found by their markers (HTML comments that the README does not
show): `<!-- first-day ...` and `<!-- update-line ...` before fenced blocks,
`<!-- command-examples ...` before the table. They run in a copy of what the Quick start leaves: a
repository folder with CMakeLists.txt and build/release/tamberlock (here the
binary under test), on a machine whose root folder does not exist yet.

The blocks are POSIX shell and put a POSIX binary on PATH, so they do not
apply to the Windows build under Wine.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from harness import IS_WINDOWS, OWN_VERSION, SandboxTest, today_stamp
from store_check import check_consistent, save_point_contents

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                      "README.md")
ALL_COMMANDS = {"help", "pwd", "iw", "sw", "vas", "sas", "vclc", "vofc", "volc", "rs", "rlsf",
                "rls", "lu", "pu"}
# bash -x writes each command it runs after this prompt (its first character
# repeated for commands in a command substitution).
TRACE = "@readme-step@ "
TRACE_LINE = re.compile(r"^@+readme-step@ (.*)$")


def readme_lines():
    with open(README, encoding="utf-8") as f:
        return f.read().split("\n")


def marked_at(lines, marker):
    starts = [i for i, line in enumerate(lines) if line.startswith("<!-- " + marker)]
    if len(starts) != 1:
        raise AssertionError(f"README: {len(starts)} markers {marker!r}")
    return starts[0] + 1


def fenced_block(marker):
    lines = readme_lines()
    i = marked_at(lines, marker)
    if lines[i] != "```sh":
        raise AssertionError(f"README: no ```sh block after the marker {marker!r}")
    end = lines.index("```", i + 1)
    return "\n".join(lines[i + 1:end]) + "\n"


def first_day_block():
    return fenced_block("first-day")


def command_examples():
    """The Example column of the command table, in order."""
    lines = readme_lines()
    i = marked_at(lines, "command-examples")
    rows = []
    while i < len(lines) and lines[i].startswith("|"):
        rows.append(lines[i])
        i += 1
    examples = []
    for row in rows[2:]:  # the header and the rule below it
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", row)[1:-1]]
        code = re.fullmatch(r"`([^`]+)`", cells[1])
        if not code:
            raise AssertionError("README: example cell is not one code span: " + row)
        examples.append(code.group(1))
    return examples


@unittest.skipIf(IS_WINDOWS, "a POSIX shell session with the POSIX binary on PATH")
class ReadmeAsWritten(SandboxTest):
    def setUp(self):
        super().setUp()
        # What the Quick start leaves: the repository folder with the build.
        self.repo = os.path.join(self.sb.top, "repo")
        os.makedirs(os.path.join(self.repo, "build", "release"))
        shutil.copy(os.path.join(os.path.dirname(README), "CMakeLists.txt"), self.repo)
        os.symlink(os.path.abspath(os.environ["TAMBERLOCK_BIN"]),
                   os.path.join(self.repo, "build", "release", "tamberlock"))
        # A fresh machine: no root folder, so no update cache either; the
        # block's own line must make the one that keeps starts quiet.
        shutil.rmtree(self.sb.root)
        self.message = "First day at work\n"
        self.sb.message_file(self.message)

    def run_shell(self, script, cwd=None):
        """Runs `script` with bash -e, traced, in the repository folder (or
        `cwd`); returns the exit status, the list of (command, output) in the
        order run, and the whole output."""
        # PS4 is set in the script: bash run as root takes none from the environment.
        traced = f"PS4='{TRACE}'\nset -x\n" + script
        with tempfile.TemporaryFile() as out:
            proc = subprocess.run(["bash", "-e", "-c", traced], cwd=cwd or self.repo,
                                  env=self.sb.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=600)
            out.seek(0)
            text = out.read().decode("utf-8", "surrogateescape")
        steps = []
        lines = text.split("\n")
        if lines[-1] == "":
            lines.pop()  # the end of the last line
        for line in lines:
            m = TRACE_LINE.match(line)
            if m:
                steps.append([m.group(1), ""])
            elif steps:
                steps[-1][1] += line + "\n"
        return proc.returncode, [(c, o) for c, o in steps], text

    @staticmethod
    def tamberlock_steps(steps):
        """(command word, arguments, output) of every tamberlock command run."""
        out = []
        for command, output in steps:
            m = re.search(r"(?:^|[\s;&])tamberlock( .*)?$", command)
            if m and m.group(1):
                words = m.group(1).split()
                out.append((words[0], words[1:], output))
        return out

    def project_store(self):
        stores = [n for n in os.listdir(self.sb.root) if n.endswith("_tmbr")]
        self.assertEqual(len(stores), 1, stores)
        store = os.path.join(self.sb.root, stores[0])
        return store[:-len("_tmbr")], store

    def check_first_day(self, status, steps, text):
        self.assertEqual(status, 0, text)
        # The block's update cache keeps every start quiet: no fetch, no notice.
        self.assertNotIn("http error", text)
        self.assertNotIn("has an update", text)
        with open(os.path.join(self.sb.root, "update.txt"), newline="") as f:
            self.assertEqual(f.read(), OWN_VERSION + "\n" + today_stamp())

        runs = self.tamberlock_steps(steps)
        words = [w for w, _, _ in runs]
        self.assertEqual(words[:5], ["iw", "sw", "vclc", "sw", "vas"], words)
        (_, _, iw_out), (_, _, sw1_out), (_, vclc_args, vclc_out), (_, _, sw2_out), \
            (_, _, vas_out) = runs[:5]

        project, store = self.project_store()
        log = check_consistent(self, store)
        self.assertEqual([e["name"] for e in log[:2]], ["SAVE_1", "SAVE_2"])
        self.assertEqual([e["msg"] for e in log[:2]], [self.message, self.message])
        self.assertEqual(sw1_out, "done\n")
        self.assertEqual(sw2_out, "done\n")

        # iw listed what the first save then saved, and nothing else.
        first = save_point_contents(store, "SAVE_1")
        self.assertIn("ignore.txt", first)
        listed = iw_out.rstrip("\n").split("\n")[1:]
        self.assertEqual(iw_out, "New Files: \n" + "".join(l + "\n" for l in listed) + "\n\n\n")
        self.assertEqual(sorted(listed), sorted("    /" + p for p in first))

        # vclc showed the edit made between the two saves, as a difference of
        # that file's two saved states.
        self.assertEqual(len(vclc_args), 1)
        name = vclc_args[0].lstrip("/")
        second = save_point_contents(store, "SAVE_2")
        old, new = first[name].decode(), second[name].decode()
        self.assertNotEqual(old, new)
        self.assertIn(f"--- OLD/{name}\n+++ NEW/{name}\n", vclc_out)
        removed = [l[1:] for l in vclc_out.split("\n") if l.startswith("-") and
                   not l.startswith("--- ")]
        added = [l[1:] for l in vclc_out.split("\n") if l.startswith("+") and
                 not l.startswith("+++ ")]
        self.assertTrue(removed and added, vclc_out)
        for line in removed:
            self.assertIn(line, old.split("\n"))
            self.assertNotIn(line, new.split("\n"))
        for line in added:
            self.assertIn(line, new.split("\n"))
            self.assertNotIn(line, old.split("\n"))

        # vas: newest first.
        self.assertLess(vas_out.index("Save Point Name:  SAVE_2"),
                        vas_out.index("Save Point Name:  SAVE_1"))
        return project, store

    def test_first_day_block_runs_as_written(self):
        status, steps, text = self.run_shell(first_day_block())
        _, store = self.check_first_day(status, steps, text)
        self.assertEqual(len(self.tamberlock_steps(steps)), 5)
        self.assertEqual(len(check_consistent(self, store)), 2)

    def test_update_line_quiets_the_check_from_any_folder(self):
        os.makedirs(self.sb.root)
        status, _, text = self.run_shell(fenced_block("update-line"), cwd=self.sb.top)
        self.assertEqual(status, 0, text)
        with open(os.path.join(self.sb.root, "update.txt"), newline="") as f:
            self.assertEqual(f.read(), OWN_VERSION + "\n" + today_stamp())
        # No fetch (it would print an error line) and no notice.
        self.assertRun(self.sb.run("pwd"), self.sb.root + "\n")

    def test_every_command_example_runs_in_order_after_the_first_day(self):
        examples = command_examples()
        used = {m.group(1) for e in examples for m in re.finditer(r"\btamberlock (\S+)", e)}
        self.assertEqual(used, ALL_COMMANDS, "commands without an example, or unknown ones")
        # The export must land in the sandbox's HOME, never elsewhere on this machine.
        (pu,) = [e for e in examples if "tamberlock pu " in e]
        self.assertRegex(pu, r"tamberlock pu ~/[^\s]+$")

        status, steps, text = self.run_shell(first_day_block() + "\n".join(examples) + "\n")
        project, store = self.check_first_day(status, steps, text)
        runs = self.tamberlock_steps(steps)[5:]
        self.assertEqual(len(runs), len(examples), text)
        outputs = {word: (args, out) for word, args, out in runs}

        # sw made the third save point; the project is left as it holds.
        log = check_consistent(self, store)
        self.assertEqual([e["name"] for e in log], ["SAVE_1", "SAVE_2", "SAVE_3"])
        self.assertEqual(outputs["sw"][1], "done\n")
        third = save_point_contents(store, "SAVE_3")
        for rel, data in third.items():
            self.assertEqual(self.sb.read(os.path.join(project, rel)), data, rel)
        self.assertEqual(outputs["rls"][1], "done\n")

        # rs read the named save point out beside the project.
        (name,), rs_out = outputs["rs"]
        target = project + "_tbout/" + name
        self.assertEqual(rs_out, "Read to:  " + target + "\n")
        readout = {}
        for folder, _, files in os.walk(target):
            for f in files:
                full = os.path.join(folder, f)
                readout[os.path.relpath(full, target)] = self.sb.read(full)
        self.assertEqual(readout, save_point_contents(store, name))

        # pu wrote one archive per project into DEST/tamberlock.
        (dest,), pu_out = outputs["pu"]
        self.assertEqual(pu_out, "done\n")
        base = os.path.basename(project)
        archive = os.path.join(dest, "tamberlock", base + ".zip")
        self.assertEqual(os.listdir(os.path.join(dest, "tamberlock")), [base + ".zip"])
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
        self.assertIn(base + "/ignore.txt", names)
        self.assertIn(base + "_tmbr/logs.json", names)


if __name__ == "__main__":
    unittest.main()
