"""flthost under wine, for the judges, the flthost test and the demo: one way
to run it and to read what it prints.

ZEB_WINE, ZEB_FLTHOST and ZEB_FILTER (set by the test runner) name the wine
wrapper, flthost and the module; without them the main job's outputs in out/
are run through scripts/wine-run.sh."""
import os
import re
import struct
import subprocess
import tempfile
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


def run_command(cmd, timeout=120, env=None, cwd=None):
    """(status, output) of cmd run in the folder cwd: standard output and
    error together, as text without carriage returns. timeout bounds the run."""
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, env=env, cwd=cwd)
    return HostRun(done.returncode, done.stdout.decode("latin-1").replace("\r", ""))


def flthost(*args, timeout=120, env=None, cwd=None, **options):
    """Runs command(args, **options) as run_command does."""
    return run_command(command(args, **options), timeout=timeout, env=env, cwd=cwd)


def flthost_peak(*args, timeout=600, env=None, **options):
    """flthost(*args) with the peak resident memory of its process, in bytes:
    (HostRun, peak). wine runs the program in the process it starts, so the
    kernel's account of that process is the program's, wine's own DLLs
    included. GNU time starts it, because a process keeps the high-water
    mark of the one it was forked from, and Python's may be the larger."""
    with tempfile.NamedTemporaryFile("r") as report:
        run = run_command(["/usr/bin/time", "-f", "%M", "-o", report.name] + command(args, **options),
                          timeout=timeout, env=env)
        return run, int(report.read().split()[-1]) * 1024


def field(output, name):
    """The value of flthost's line 'name: value', or None."""
    m = re.search(r"^" + re.escape(name) + r": (.*)$", output, re.M)
    return m.group(1) if m else None


def write_silent_wav(path, rate, channels, frames):
    """16-bit silence of any length whose data the file system need not
    store: a long input for flthost at no cost in disk or time."""
    size = frames * channels * 2
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt +
                b"data" + struct.pack("<I", size))
        f.truncate(44 + size)
