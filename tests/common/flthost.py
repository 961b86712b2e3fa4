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


def command(args, inidir=None, answer=None, host_timeout=None, program=FLTHOST):
    """The command line that runs flthost (or another copy of it, program)
    under wine with args, preceded by --inidir, --answer and --timeout
    (host_timeout) when given."""
    options = []
    if inidir is not None:
        options += ["--inidir", inidir]
    if answer is not None:
        options += ["--answer", answer]
    if host_timeout is not None:
        options += ["--timeout", str(host_timeout)]
    return [WINE, program, *options, *[str(a) for a in args]]


def flthost(*args, timeout=120, env=None, cwd=None, **options):
    """Runs command(args, **options) in the folder cwd. Returns (status,
    output): standard output and error together, as text without carriage
    returns. timeout bounds the run."""
    done = subprocess.run(command(args, **options), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                          env=env, cwd=cwd)
    return HostRun(done.returncode, done.stdout.decode("latin-1").replace("\r", ""))


def flthost_peak(*args, env=None, **options):
    """flthost(*args) with the peak resident memory of its process, in bytes:
    (HostRun, peak). wine runs the program in the process it starts, so the
    kernel's account of that process is the program's, wine's own DLLs
    included. Bound the run with host_timeout."""
    process = subprocess.Popen(command(args, **options), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    output = process.stdout.read()
    process.stdout.close()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return HostRun(process.returncode, output.decode("latin-1").replace("\r", "")), usage.ru_maxrss * 1024


def field(output, name):
    """The value of flthost's line 'name: value', or None."""
    m = re.search(r"^" + re.escape(name) + r": (.*)$", output, re.M)
    return m.group(1) if m else None
