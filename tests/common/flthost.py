"""flthost under wine, for the judges, the flthost test and the demo: one way
to run it and to read what it prints.

ZEB_WINE, ZEB_FLTHOST and ZEB_FILTER (set by the test runner) name the wine
wrapper, flthost and the module; without them the main job's outputs in out/
are run through scripts/wine-run.sh."""
import os
import re
import subprocess
from collections import namedtuple

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = os.environ.get("ZEB_WINE") or os.path.join(ROOT, "scripts", "wine-run.sh")
FLTHOST = os.environ.get("ZEB_FLTHOST") or os.path.join(ROOT, "out", "flthost.exe")
FILTER = os.environ.get("ZEB_FILTER") or os.path.join(ROOT, "out", "zebmpeg.flt")

HostRun = namedtuple("HostRun", "status output")


def flthost(*args, inidir=None, answer=None, host_timeout=None, timeout=120, env=None, program=FLTHOST, cwd=None):
    """Runs flthost (or another copy of it, program, in the folder cwd) with
    args, preceded by --inidir, --answer and --timeout (host_timeout) when
    given. Returns (status, output): standard output and error together, as
    text without carriage returns. timeout bounds the run."""
    options = []
    if inidir is not None:
        options += ["--inidir", inidir]
    if answer is not None:
        options += ["--answer", answer]
    if host_timeout is not None:
        options += ["--timeout", str(host_timeout)]
    done = subprocess.run([WINE, program, *options, *[str(a) for a in args]], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=timeout, env=env, cwd=cwd)
    return HostRun(done.returncode, done.stdout.decode("latin-1").replace("\r", ""))


def field(output, name):
    """The value of flthost's line 'name: value', or None."""
    m = re.search(r"^" + re.escape(name) + r": (.*)$", output, re.M)
    return m.group(1) if m else None
