#!/usr/bin/env python3
"""Renders the documentation's screenshots of the real dialogs under Xvfb.

    python3 tests/dialog/take_screenshots.py BUILD_DIR

BUILD_DIR is a cross build (it holds filter/zebmpeg.flt and
tests/dialog/dialog_screenshots.exe). Writes docs/options-simple.png,
docs/options-advanced.png and docs/add-preset.png at 96 DPI, and the same
names with -192 at 192 DPI, each DPI in a wine prefix of its own. Uses the
display named by DISPLAY, or runs itself again under xvfb-run, which picks a
free display, when none is set.
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from private_prefix import PrivatePrefix  # noqa: E402

SHOTS = [("simple", "options-simple"), ("advanced", "options-advanced"), ("add", "add-preset")]
DPIS = [(96, ""), (192, "-192")]


def capture(prefix, build, view, target, scratch):
    ready = os.path.join(scratch, f"{view}.ready")
    done = os.path.join(scratch, f"{view}.done")
    for path in (ready, done):
        if os.path.exists(path):
            os.remove(path)
    program = os.path.join(build, "tests", "dialog", "dialog_screenshots.exe")
    to_windows = lambda p: "Z:" + p.replace("/", "\\")
    child = prefix.popen([program, view, to_windows(ready), to_windows(done)])
    try:
        deadline = time.time() + 60
        while not os.path.exists(ready) or os.path.getsize(ready) == 0:
            if time.time() > deadline or child.poll() is not None:
                raise SystemExit(f"{view}: the dialog did not come up")
            time.sleep(0.1)
        time.sleep(0.2)
        x, y, width, height = open(ready).read().split()
        image = subprocess.run(["xwd", "-root", "-silent"], check=True, capture_output=True).stdout
        # A palette of the colours used keeps the files small.
        subprocess.run(["convert", "xwd:-", "-crop", f"{width}x{height}+{x}+{y}", "+repage", "+dither", "-colors", "64",
                        "-define", "png:compression-level=9", target], input=image, check=True)
        print(f"wrote {target} ({width}x{height})")
    finally:
        open(done, "w").close()
        try:
            child.wait(timeout=30)
        except subprocess.TimeoutExpired:
            child.kill()


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    if not os.environ.get("DISPLAY"):
        # Room for the Add Preset dialog beside its owner at 192 DPI.
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 2560x1600x24 -nolisten tcp", sys.executable,
                               os.path.abspath(__file__), *sys.argv[1:]])
    build = os.path.abspath(sys.argv[1])
    os.environ["ZEB_FILTER"] = os.path.join(build, "filter", "zebmpeg.flt")
    with tempfile.TemporaryDirectory() as scratch:
        os.environ["ZEB_TEST_TMP"] = scratch
        with PrivatePrefix(scratch) as prefix:
            for dpi, suffix in DPIS:
                prefix.set_dpi(dpi)
                for view, name in SHOTS:
                    capture(prefix, build, view, os.path.join(ROOT, "docs", name + suffix + ".png"), scratch)


if __name__ == "__main__":
    main()
