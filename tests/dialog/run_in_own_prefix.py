#!/usr/bin/env python3
"""Runs a test program in a wine prefix of its own.

    run_in_own_prefix.py [--own-display] [--dpi N,N,...] [--env NAME=VALUE ...] PROGRAM

Some tests change what every process of a prefix sees: the DPI, which wine
takes from the registry when a process starts, or the program registered for
web pages. In the suite's prefix that would reach the wine tests ctest runs
beside them, so they run in a copy, made here and removed afterwards, with
its own wine server. With --dpi the program runs once per DPI and is told
which in ZEB_EXPECT_DPI; ZEB_OWN_PREFIX tells it that the prefix is its own.
With --own-display it runs on an X display of its own too (a new Xvfb), for
tests of the focus and of opened lists, which another program's window
coming and going on a shared display would take away.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from private_prefix import PrivatePrefix  # noqa: E402

TMP = os.environ.get("ZEB_TEST_TMP", "/tmp/run_in_own_prefix")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--own-display", action="store_true")
    parser.add_argument("--dpi", type=lambda text: [int(n) for n in text.split(",")], default=[])
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("program")
    args = parser.parse_args()
    if args.own_display and not os.environ.get("ZEB_OWN_DISPLAY"):
        os.environ["ZEB_OWN_DISPLAY"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", sys.executable,
                               os.path.abspath(__file__), *sys.argv[1:]])
    if not os.environ.get("DISPLAY"):
        raise SystemExit("the dialog tests need an X display (DISPLAY, e.g. Xvfb)")
    env = dict(item.split("=", 1) for item in args.env)
    env["ZEB_OWN_PREFIX"] = "1"
    failed = []
    with PrivatePrefix(TMP) as prefix:
        for dpi in args.dpi or [None]:
            run_env = dict(env, ZEB_TEST_TMP=os.path.join(TMP, f"scratch{dpi or ''}"))
            if dpi is not None:
                prefix.set_dpi(dpi)
                run_env["ZEB_EXPECT_DPI"] = str(dpi)
            status, out = prefix.run([args.program], env=run_env)
            label = f"{dpi} DPI" if dpi is not None else os.path.basename(args.program)
            print(f"== {label}: status {status}")
            print(out)
            if status != 0:
                failed.append(label)
    if failed:
        print("FAIL: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
