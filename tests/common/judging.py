"""What the judges of tests/judge share: the failures found, each with what
was expected and what came, and the run of their cases."""
import subprocess

failures = []


def check(ok, what, expected, got):
    if not ok:
        failures.append(f"{what}\n    expected: {expected!r}\n    got:      {got!r}")


def run(args, timeout=60):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def report(found, summary):
    """Prints each failure found and the summary line; the exit status."""
    for failure in found:
        print("FAIL", failure)
    print(summary)
    return 1 if found else 0


def run_cases(cases):
    """Runs each (name, case), says which failed, then every failure; the exit status."""
    for name, case in cases:
        before = len(failures)
        case()
        print(f"{name}: {'ok' if len(failures) == before else 'FAILED'}")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0
