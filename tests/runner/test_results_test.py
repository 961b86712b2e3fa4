#!/usr/bin/env python3
"""The test command's classification of failed runs, over made-up JUnit
files: which failures are run again (and why), which never are, and how the
summary counts them."""
import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import test_results  # noqa: E402

GTEST_PASSED = "[==========] 3 tests from 1 test suite ran. (20 ms total)\n[  PASSED  ] 3 tests.\n"
GTEST_FAILED = ("[ RUN      ] Save.Blocks\nx.cpp:12: Failure\nExpected equality\n[  FAILED  ] Save.Blocks (3 ms)\n"
                "[==========] 3 tests from 1 test suite ran.\n[  PASSED  ] 2 tests.\n"
                "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Save.Blocks\n\n 1 FAILED TEST\n")
GTEST_CRASHED = "[==========] Running 3 tests\n[ RUN      ] Threads.Sixteen\n"
UNITTEST_OK = "test_a (t.T) ... ok\n\n----------------------------------------------------------------------\nRan 1 test in 0.1s\n\nOK\n"
UNITTEST_SKIPPED = "Ran 2 tests in 0.1s\n\nOK (skipped=1)\n"
UNITTEST_FAILED = "AssertionError: 1 != 2\n\nRan 2 tests in 0.1s\n\nFAILED (failures=1)\n"
JUDGE_FAILED = "FAIL 44100-2ch-cbr: mp3val: WARNING\n19 saves judged: 1 failures\n"


def junit(cases):
    """A JUnit file as ctest writes it: (name, status, output[, skipped message])."""
    body = ""
    for case in cases:
        name, status, output = case[:3]
        failure = '<failure message=""/>' if status == "fail" else ""
        skipped = '<skipped message="%s"/>' % case[3] if len(case) > 3 else ""
        body += '<testcase name="%s" classname="%s" time="0.1" status="%s">%s%s<system-out>%s</system-out></testcase>\n' % (
            name, name, status, failure, skipped, escape(output))
    return '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x" tests="%d">\n%s</testsuite>\n' % (len(cases), body)


class Classification(unittest.TestCase):
    def test_only_a_lost_process_is_run_again(self):
        cases = [
            ("passed", "run", GTEST_PASSED, None),
            ("no output, exit status", "fail", "", test_results.LOST_AT_START),
            ("no output, timed out (blank lines only)", "fail", "\n\n", test_results.LOST_AT_START),
            ("gtest complete, wrong exit status", "fail", GTEST_PASSED, test_results.LOST_AT_EXIT),
            ("gtest complete, cut at its head by ctest",
             "fail", "[This part of the test output was removed]\n...x\n" + GTEST_PASSED, test_results.LOST_AT_EXIT),
            ("unittest OK, wrong exit status", "fail", UNITTEST_OK, test_results.LOST_AT_EXIT),
            ("unittest OK with skips, hang at exit", "fail", UNITTEST_SKIPPED, test_results.LOST_AT_EXIT),
            ("gtest assertion failed", "fail", GTEST_FAILED, None),
            ("gtest crashed inside a test", "fail", GTEST_CRASHED, None),
            ("unittest assertion failed", "fail", UNITTEST_FAILED, None),
            ("a judge's failures", "fail", JUDGE_FAILED, None),
            ("program missing", "notrun", "Unable to find executable: x.exe", None),
        ]
        for name, status, output, reason in cases:
            with self.subTest(name):
                got = test_results.rerun_reason(test_results.Result(name, status, output))
                self.assertEqual(got, reason, "output:\n" + output)

    def test_rerun_expression_names_exactly_those_tests(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "r.xml")
            with open(path, "w") as f:
                f.write(junit([("a_test", "fail", ""), ("b.test+", "fail", GTEST_PASSED), ("c_test", "fail", GTEST_FAILED),
                               ("d_test", "run", GTEST_PASSED)]))
            self.assertEqual(test_results.rerun_expression(test_results.read_results(path)), r"^(a_test|b\.test\+)$")
            with open(path, "w") as f:
                f.write(junit([("c_test", "fail", GTEST_FAILED)]))
            self.assertEqual(test_results.rerun_expression(test_results.read_results(path)), "")


class Summary(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, cases):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as f:
            f.write(junit(cases))
        return path

    def test_counts_every_suite_and_a_rerun_by_its_second_run(self):
        native = self.write("native.xml", [("n1", "run", ""), ("n2", "run", ""),
                                           ("skipped", "notrun", "", "SKIP_RETURN_CODE=77"), ("off", "disabled", "")])
        first = self.write("cross.xml", [("ok", "run", GTEST_PASSED), ("lost_start", "fail", ""),
                                         ("lost_exit", "fail", GTEST_PASSED), ("lost_twice", "fail", ""),
                                         ("not_again", "fail", UNITTEST_OK), ("assert", "fail", GTEST_FAILED),
                                         ("missing_program", "notrun", "", "Unable to find executable")])
        again = self.write("again.xml", [("lost_start", "run", GTEST_PASSED), ("lost_exit", "run", GTEST_PASSED),
                                         ("lost_twice", "fail", "")])
        lines, failed = test_results.summary([native, first], (first, again))
        self.assertEqual(lines, [
            "rerun: lost_start (%s): passed" % test_results.LOST_AT_START,
            "rerun: lost_exit (%s): passed" % test_results.LOST_AT_EXIT,
            "rerun: lost_twice (%s): failed" % test_results.LOST_AT_START,
            "rerun: not_again (%s): did not run again" % test_results.LOST_AT_EXIT,
            "5 passed, 4 failed",
        ])
        self.assertTrue(failed)

    def test_a_rerun_that_passes_leaves_the_run_green(self):
        first = self.write("cross.xml", [("ok", "run", GTEST_PASSED), ("lost", "fail", "")])
        again = self.write("again.xml", [("lost", "run", GTEST_PASSED)])
        lines, failed = test_results.summary([first], (first, again))
        self.assertEqual(lines[-1], "2 passed, 0 failed")
        self.assertFalse(failed)

    def test_a_suite_without_results_fails_the_run(self):
        empty = self.write("empty.xml", [])
        broken = os.path.join(self.folder.name, "broken.xml")
        with open(broken, "w") as f:
            f.write("<testsuite><testcase")
        for path in (empty, broken, os.path.join(self.folder.name, "missing.xml")):
            with self.subTest(os.path.basename(path)):
                lines, failed = test_results.summary([self.write("n.xml", [("n", "run", "")]), path])
                self.assertTrue(failed)
                self.assertIn("no results", lines[0])
                self.assertEqual(lines[-1], "1 passed, 1 failed")

    def test_the_command_line_the_test_command_uses(self):
        first = self.write("cross.xml", [("ok", "run", GTEST_PASSED), ("lost", "fail", "")])
        again = self.write("again.xml", [("lost", "fail", GTEST_CRASHED)])
        script = os.path.join(os.path.dirname(os.path.abspath(test_results.__file__)), "test_results.py")
        reruns = subprocess.run([sys.executable, script, "reruns", first], capture_output=True, text=True)
        self.assertEqual((reruns.returncode, reruns.stdout), (0, "^(lost)$\n"))
        done = subprocess.run([sys.executable, script, "summary", first, "--rerun", first, again],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout.splitlines()[-1], "1 passed, 1 failed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
