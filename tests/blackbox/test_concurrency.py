"""Commands on one project at the same time: one writer at a time, readers
beside one another, and a command that meets a held lock waits, then says
so and changes nothing."""

import os
import subprocess
import tempfile
import time
import unittest

from harness import IS_WINDOWS, RED, RESET, SandboxTest, host_seps
from store_check import check_consistent, load_log, save_point_contents

# Each start costs about a second under Wine.
TRIALS = 4 if IS_WINDOWS else 20

WAITING = "another tamberlock command is working on this project; waiting for it\n"
GAVE_UP = (RED + "another tamberlock command is still working on this project; nothing was "
           "done. Try again when it has ended." + RESET + "\n")


def files_of(folder, skip=("ignore.txt",)):
    out = {}
    for dirpath, _dirs, names in os.walk(folder):
        for name in names:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, folder).replace(os.sep, "/")
            if rel not in skip:
                with open(full, "rb") as f:
                    out[rel] = f.read()
    return out


class Concurrency(SandboxTest):
    def setUp(self):
        super().setUp()
        self.sb.env["FORCE_COLOR"] = "1"

    def start(self, *args, cwd, env=None):
        argv, full_env = self.sb.command(*args, env=env)
        out = tempfile.TemporaryFile()
        proc = subprocess.Popen(argv, cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT)
        return proc, out

    @staticmethod
    def finish(started):
        proc, out = started
        proc.wait(timeout=300)
        out.seek(0)
        text = out.read().decode("utf-8", "surrogateescape")
        out.close()
        # Whichever command comes second may wait a moment for the first.
        if text.startswith(WAITING):
            text = text[len(WAITING):]
        return proc.returncode, text

    def message(self, name, text):
        path = os.path.join(self.sb.top, name)
        self.sb.write(path, text)
        return path

    def test_two_saves_at_once_lose_no_entry_and_mix_no_blobs(self):
        files = {"ignore.txt": ""}
        files.update({"f%03d.txt" % i: "first %d\n" % i for i in range(40)})
        p = self.sb.project("app", files)
        store = p + "_tmbr"
        self.sb.message_file("first\n")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        saved = 1
        for trial in range(TRIALS):
            with self.subTest(trial=trial):
                # Every file new, so that both saves would write many blobs.
                for i in range(40):
                    self.sb.write(os.path.join(p, "f%03d.txt" % i), "trial %d file %d\n" % (trial, i))
                state = files_of(p, skip=())
                runs = [self.start("sw", cwd=p, env={
                    "FAKE_EDITOR_MESSAGE": self.message("m%d" % k, "trial %d by %d\n" % (trial, k))})
                    for k in range(2)]
                results = [self.finish(r) for r in runs]
                done = [k for k, (status, out) in enumerate(results) if out == "done\n"]
                for status, out in results:
                    self.assertEqual(status, 0 if out == "done\n" else 1, out)
                # The second one finds nothing left to save: it says so in red.
                self.assertEqual(len(done), 1, results)
                other = results[1 - done[0]][1]
                self.assertTrue(other.startswith(RED) and other.endswith(RESET + "\n"), other)
                self.assertTrue("no changes made to working folder" in other
                                or other.startswith(RED + "nothing was saved: another command "
                                                    "changed the project"), other)
                saved += 1
                log = check_consistent(self, store)
                self.assertEqual([e["name"] for e in log], ["SAVE_%d" % (n + 1) for n in range(saved)])
                self.assertEqual(log[-1]["msg"], "trial %d by %d\n" % (trial, done[0]))
                self.assertEqual(save_point_contents(store, log[-1]["name"]), state)

    def test_a_save_during_a_restore_records_no_half_restored_folder(self):
        files = {"ignore.txt": ""}
        files.update({"d%d/f%03d.txt" % (i % 5, i): "saved %d\n" % i for i in range(150)})
        p = self.sb.project("app", files)
        store = p + "_tmbr"
        self.sb.message_file("first\n")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        restored = 0
        for trial in range(TRIALS):
            with self.subTest(trial=trial):
                last = load_log(store)[-1]["name"]
                before = save_point_contents(store, last)
                names = sorted(files_of(p))
                for n, rel in enumerate(names):
                    if n % 3 == 0:
                        os.remove(os.path.join(p, rel))
                    elif n % 3 == 1:
                        self.sb.write(os.path.join(p, rel), "edit %d\n" % trial)
                self.sb.write(os.path.join(p, "new%d.txt" % trial), "new\n")
                changed = files_of(p, skip=())
                self.sb.message_file("trial %d\n" % trial)
                runs = {}
                if trial % 2 == 0:
                    # The restore first: the save starts once the restore is
                    # seen at work (a removed file is back) or has ended.
                    # Started a moment apart, the two reach the lock in
                    # either order on a loaded machine.
                    runs["rls"] = self.start("rls", cwd=p)
                    probe = os.path.join(p, names[0])
                    while not os.path.exists(probe) and runs["rls"][0].poll() is None:
                        time.sleep(0.01)
                    runs["sw"] = self.start("sw", cwd=p)
                else:
                    runs["sw"] = self.start("sw", cwd=p)
                    time.sleep(0.05 * (trial % 3))
                    runs["rls"] = self.start("rls", cwd=p)
                rls = self.finish(runs["rls"])
                sw = self.finish(runs["sw"])
                self.assertEqual(rls, (0, "done\n"))
                log = check_consistent(self, store)
                if sw == (0, "done\n"):
                    # Saved before the restore: the save holds the edited folder whole,
                    # and the restore then brought back that very save point.
                    self.assertEqual(save_point_contents(store, log[-1]["name"]), changed)
                    self.assertEqual(files_of(p, skip=()), changed)
                else:
                    # Restored first: nothing was left to save.
                    self.assertEqual(sw[0], 1, sw)
                    self.assertEqual(log[-1]["name"], last)
                    self.assertEqual(files_of(p, skip=()), before)
                    restored += 1
        # The restores that went first were met as such.
        self.assertGreaterEqual(restored, TRIALS // 2)

    def test_a_writer_waits_for_a_save_whose_editor_is_open_and_readers_do_not(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "one\n"})
        self.sb.message_file("first\n")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.sb.write(os.path.join(p, "a.txt"), "two\n")
        editor_log = os.path.join(self.sb.top, "editor.log")
        # The editor stays open longer than a command waits.
        save = self.start("sw", cwd=p, env={"FAKE_EDITOR_SLEEP": "25", "FAKE_EDITOR_LOG": editor_log})
        deadline = time.time() + 60
        while not os.path.exists(editor_log) and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(editor_log), "the editor never started")
        # A reader goes on at once beside it.
        iw = self.sb.run("iw", cwd=p)
        self.assertEqual(iw.status, 0, iw.stdout)
        self.assertRun(iw, "New Files: \n\n\nModified Files: \n    " + host_seps("/a.txt") +
                       "\n\n\nDeleted Files: \n\n\n\n")
        # A writer waits, then gives up with nothing changed.
        started = time.time()
        rls = self.sb.run("rls", cwd=p)
        waited = time.time() - started
        self.assertRun(rls, WAITING + GAVE_UP, status=1)
        self.assertGreater(waited, 9)
        self.assertEqual(self.sb.read(os.path.join(p, "a.txt")), b"two\n")
        # The export takes no lock and does not wait.
        started = time.time()
        pu = self.sb.run("pu", os.path.join(self.sb.top, "stick"))
        self.assertRun(pu, "done\n")
        self.assertLess(time.time() - started, 9)
        self.assertEqual(self.finish(save), (0, "done\n"))
        self.assertEqual(len(load_log(p + "_tmbr")), 2)

    def test_the_lock_file_lies_beside_the_store_and_the_store_holds_nothing_else(self):
        p = self.sb.project("app", {"ignore.txt": "", "a.txt": "one\n"})
        self.sb.message_file("first\n")
        self.assertRun(self.sb.run("sw", cwd=p), "done\n")
        self.assertEqual(sorted(os.listdir(p + "_tmbr")), ["files", "logs.json", "trees"])
        self.assertTrue(os.path.isfile(p + "_tmbr.lock"))
        self.assertEqual(os.path.getsize(p + "_tmbr.lock"), 0)
        # Readers in a folder without a store leave nothing behind.
        q = self.sb.project("other", {"ignore.txt": ""})
        for args in (["vas"], ["sas", "x"], ["vofc", "SAVE_1", "SAVE_2"]):
            self.sb.run(*args, cwd=q)
        self.assertFalse(os.path.exists(q + "_tmbr.lock"))
        self.assertFalse(os.path.exists(q + "_tmbr"))


if __name__ == "__main__":
    unittest.main()
