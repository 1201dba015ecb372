#!/usr/bin/env python3
"""Runs the runtime's check programs under qemu-mips: the test runner's report
and exit status when cases fail, and process entry (argc, argv, environment,
main's result as the exit status). Usage: runtime_check.py BUILD_DIR"""
import os
import subprocess
import sys
import unittest

BUILD = None


def run(program, *args, env=None):
    path = os.path.join(BUILD, "target", "check", program)
    return subprocess.run(["qemu-mips", path, *args], capture_output=True, text=True,
                          timeout=30, env=env)


class Runner(unittest.TestCase):
    def setUp(self):
        self.result = run("runner_selftest")
        self.lines = self.result.stdout.splitlines()

    def test_exit_status_and_summary(self):
        self.assertEqual(self.result.returncode, 1)
        self.assertEqual(self.lines[-1], "2 passed, 3 failed, 1 skipped")

    def test_case_lines_in_order(self):
        tags = [line for line in self.lines if line.startswith("[")]
        self.assertEqual(tags, [
            "[ RUN      ] Runner.Passes", "[       OK ] Runner.Passes",
            "[ RUN      ] Runner.ExpectGoesOn", "[  FAILED  ] Runner.ExpectGoesOn",
            "[ RUN      ] Runner.AssertStops", "[  FAILED  ] Runner.AssertStops",
            "[ RUN      ] Runner.Skips", "[  SKIPPED ] Runner.Skips",
            "[ RUN      ] Runner.AlsoPasses", "[       OK ] Runner.AlsoPasses",
            "[ RUN      ] Runner.Values", "[  FAILED  ] Runner.Values"])

    def test_failure_reports(self):
        out = self.result.stdout
        # EXPECT_ goes on after a failure, with values and the streamed message.
        self.assertIn("    Which is: 4886718345 (0x123456789)\n", out)
        self.assertIn("message -5 true\n", out)
        self.assertIn('    Which is: "abd"\n', out)
        self.assertIn("Value of: 1 > 2\n  Actual: false\nExpected: true\nreached after two failures\n", out)
        # ASSERT_ leaves the case.
        self.assertIn("Expected: (7) < (3), actual: 7 vs 3\nstopping\n", out)
        self.assertNotIn("never reached", out)
        # GTEST_SKIP leaves the case with its reason.
        self.assertIn("skipped 2\n", out)
        self.assertIn("    Which is: -1\n", out)
        self.assertIn("    Which is: 'a' (97)\n", out)
        self.assertIn("    Which is: 0x00000000\n", out)
        self.assertIn("actual: NULL vs NULL\n", out)
        self.assertEqual(out.count(": Failure\n"), 8)


class Entry(unittest.TestCase):
    def test_arguments_environment_and_status(self):
        env = dict(os.environ, VORNA_CHECK="x y=z")
        result = run("crt_check", "one", "two words", "", env=env)
        self.assertEqual(result.stdout.splitlines(), [
            "4", os.path.join(BUILD, "target", "check", "crt_check"), "one", "two words", "",
            "VORNA_CHECK=x y=z"])
        self.assertEqual(result.returncode, 44)

    def test_no_arguments(self):
        env = {"A": "1"}
        result = run("crt_check", env=env)
        self.assertEqual(result.stdout.splitlines()[0], "1")
        self.assertEqual(result.returncode, 41)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
