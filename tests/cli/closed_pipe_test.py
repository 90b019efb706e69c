#!/usr/bin/python3
"""The registerle program writing into a pipe that nobody reads any more (`registerle keys | true`).

Usage: closed_pipe_test.py REGISTERLE
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = ""
EXIT_OUTPUT = 10
OUTPUT_FAILED = "cannot write to standard output"


def run(args, stdin="", closed_output=False):
    """registerle ARGS; with closed_output its standard output is a pipe whose read end is already closed."""
    command = [PROGRAM, "--lang", "EN", *args]
    if not closed_output:
        return subprocess.run(command, input=stdin, capture_output=True, text=True, timeout=60, check=False)
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        # restore_signals: the program starts with SIGPIPE at its default, as a shell starts it
        # (Python itself ignores SIGPIPE).
        return subprocess.run(command, input=stdin, stdout=write_end, stderr=subprocess.PIPE, text=True,
                              timeout=60, check=False, restore_signals=True)
    finally:
        os.close(write_end)


class ClosedPipe(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="rle-pipe-")
        self.drive = os.path.join(self.folder.name, "demo.json")
        self.on_drive = ["--virtual-drive", self.drive]
        created = run([*self.on_drive, "--yes", "add", "password", "--comment", "first", "--password-stdin"],
                      stdin="correct horse\n")
        self.assertEqual(created.returncode, 0, created.stderr)

    def tearDown(self):
        self.folder.cleanup()

    def assertOutputFailed(self, done):
        self.assertEqual(done.returncode, EXIT_OUTPUT, f"killed by signal {-done.returncode}"
                         if done.returncode < 0 else done.stderr)
        self.assertIn(OUTPUT_FAILED, done.stderr)

    def test_a_report_into_a_closed_pipe_is_exit_code_10(self):
        for args in (["--json", "keys"], ["--json", "status"], ["--json", "drives", "--all"],
                     ["keys"], ["status"], ["drives"]):
            with self.subTest(args=args):
                self.assertOutputFailed(run([*self.on_drive, *args], closed_output=True))

    def test_a_change_is_kept_when_only_its_report_is_lost(self):
        log = os.path.join(self.folder.name, "security.log")
        cases = (
            (["--yes", "add", "password", "--slot", "2", "--comment", "second", "--password-stdin"],
             lambda: [key["comment"] for key in self.keys()["userPasswords"]] == ["first", "second"]),
            (["comment", "set", "kept"], lambda: run([*self.on_drive, "comment", "show"]).stdout == "kept\n"),
            (["log", "save", log], lambda: os.path.getsize(log) > 0),
            (["--yes", "delete", "password", "--slot", "1"],
             lambda: [key["slot"] for key in self.keys()["userPasswords"]] == [2]),
        )
        for args, done_as_asked in cases:
            with self.subTest(args=args):
                self.assertOutputFailed(run([*self.on_drive, *args], stdin="battery staple\n", closed_output=True))
                self.assertTrue(done_as_asked(), "the change was not made")

    def test_a_refusal_keeps_its_own_exit_code(self):
        # The access point list reaches standard output before the wrong password is refused.
        done = run([*self.on_drive, "--yes", "add", "ap", "--ssid", "office-5g", "--password-stdin"],
                   stdin="wrong password\n", closed_output=True)
        self.assertEqual(done.returncode, 4, done.stderr)
        self.assertIn("Incorrect password.", done.stderr)
        self.assertIn(OUTPUT_FAILED, done.stderr)
        self.assertEqual(self.keys()["accessPoints"], [])

    def keys(self):
        listed = run([*self.on_drive, "--json", "keys"])
        self.assertEqual(listed.returncode, 0, listed.stderr)
        return json.loads(listed.stdout)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
