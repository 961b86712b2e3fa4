#!/usr/bin/env python3
"""The test command's results, from ctest's JUnit files.

  test_results.py reruns RESULTS.xml
      prints a ctest -R expression for the tests worth running once more, or
      nothing: only a test whose process wine lost at start or exit.
  test_results.py summary RESULTS.xml... [--rerun FIRST.xml AGAIN.xml]
      prints every rerun (which test, why, its result) and the last line
      "N passed, N failed", counting a rerun test by its second run; exits 1
      when anything failed or a results file is missing or empty.

Under heavy load wine now and then loses a process: it hangs before main
(no output at all), or the test's complete output is followed by a wrong
exit status or a hang. Such a run says nothing about the module, so it is
run again. A test whose output shows a failed assertion, or stops short, is
never run again: that is how a crash or a race inside the module shows."""
import re
import sys
import xml.etree.ElementTree as ElementTree

LOST_AT_START = "no output at all: wine lost the process at start"
LOST_AT_EXIT = "complete output, then a wrong exit status or a hang: wine lost the process at exit"


class Result:
    def __init__(self, name, status, output, skipped=""):
        self.name = name
        self.status = status  # ctest's: "run" (passed), "fail", "notrun", "disabled"
        self.output = output
        self.skipped = skipped  # why ctest did not run it

    @property
    def passed(self):
        return self.status == "run"

    @property
    def counted(self):
        """A disabled test, or one that asked to be skipped, counts neither
        way; one ctest could not start (its program missing) has failed."""
        if self.status == "disabled":
            return False
        return not (self.status == "notrun" and self.skipped.startswith("SKIP_"))


def read_results(path):
    """The tests of one JUnit file; None when it is missing or unreadable."""
    try:
        suite = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    results = []
    for case in suite.iter("testcase"):
        out = case.find("system-out")
        skipped = case.find("skipped")
        results.append(Result(case.get("name"), case.get("status"), (out.text or "") if out is not None else "",
                              skipped.get("message", "") if skipped is not None else ""))
    return results


def complete_report(output):
    """True when the output is a test program's whole report of success: a
    GoogleTest run that ended with every test passed, or Python's unittest
    ending with OK. Output cut off by ctest at its head still ends the same."""
    lines = [line.rstrip() for line in output.splitlines() if line.strip()]
    if not lines:
        return False
    if any(line.startswith("[  FAILED  ]") for line in lines):
        return False
    if any(line.startswith("[  PASSED  ]") for line in lines):
        return True
    return lines[-1] == "OK" or lines[-1].startswith("OK (")


def rerun_reason(result):
    """Why a failed test is worth a second run, or None."""
    if result.status != "fail":
        return None
    if not result.output.strip():
        return LOST_AT_START
    if complete_report(result.output):
        return LOST_AT_EXIT
    return None


def reruns(results):
    return [(r, rerun_reason(r)) for r in results if rerun_reason(r) is not None]


def rerun_expression(results):
    names = [r.name for r, _ in reruns(results)]
    return "^(%s)$" % "|".join(re.escape(n) for n in names) if names else ""


def summary(paths, rerun=None):
    """The lines to print and whether the run failed."""
    lines = []
    passed = failed = 0
    missing = False
    again = {}
    if rerun is not None:
        second = read_results(rerun[1]) or []
        again = {r.name: r for r in second}
    for path in paths:
        results = read_results(path)
        if not results:
            lines.append("%s: no results (a suite that did not run counts as failed)" % path)
            missing = True
            failed += 1
            continue
        retried = dict((r.name, reason) for r, reason in reruns(results)) if rerun and path == rerun[0] else {}
        for r in results:
            final = r
            if r.name in retried:
                second = again.get(r.name)
                verdict = "passed" if second is not None and second.passed else \
                    "failed" if second is not None else "did not run again"
                lines.append("rerun: %s (%s): %s" % (r.name, retried[r.name], verdict))
                final = second if second is not None else r
            if not final.counted:
                continue
            if final.passed:
                passed += 1
            else:
                failed += 1
    lines.append("%d passed, %d failed" % (passed, failed))
    return lines, failed > 0 or missing


def main(argv):
    if len(argv) == 3 and argv[1] == "reruns":
        expression = rerun_expression(read_results(argv[2]) or [])
        if expression:
            print(expression)
        return 0
    if len(argv) >= 3 and argv[1] == "summary":
        args = argv[2:]
        rerun = None
        if "--rerun" in args:
            at = args.index("--rerun")
            if len(args) < at + 3:
                sys.exit("--rerun wants FIRST.xml AGAIN.xml")
            rerun = (args[at + 1], args[at + 2])
            del args[at:at + 3]
        lines, failed = summary(args, rerun)
        print("\n".join(lines))
        return 1 if failed else 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
