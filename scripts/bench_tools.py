"""What the benchmark's measurements work with: wine and the programs run
under it, timing of whole processes taking turns, the inputs (made by sox
and lame, concatenated at frame boundaries) and the comparison of outputs."""

import array
import operator
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from collections import namedtuple
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

START = time.monotonic()


def log(*args):
    print(f"bench: {time.monotonic() - START:7.1f} s:", *args, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], check=True, **kw)


class Wine:
    def __init__(self, build, scratch, own_prefix):
        self.runner = os.environ.get("ZEB_WINE", str(ROOT / "scripts" / "wine-run.sh"))
        self.build = build
        self.env = dict(os.environ)
        if own_prefix:
            # A wine server of its own: tests running beside the benchmark
            # would otherwise share it and disturb the times.
            self.env["ZEB_WINEPREFIX"] = str(ROOT / "build" / "bench-wineprefix")
        self.env["ZEB_FILTER"] = os.environ.get("ZEB_FILTER", str(build / "filter" / "zebmpeg.flt"))
        self.env["ZEB_TEST_TMP"] = str(scratch / "wine")
        self.env.setdefault("WINEDEBUG", "-all")
        if own_prefix:
            self.keep_server()

    def keep_server(self):
        """wine as it runs while a user works: its server and its background
        programs (services, desktop) up for the whole run. Left to itself,
        the server ends three idle seconds after the last program and the
        background programs about one second after it, and the next program
        to start pays about half a second for theirs: every turn of ours
        after a native tool's would. A program of ours that waits for the
        end of its input keeps them; it starts them with no pipes of this
        script as their output (a background program holding one would make
        a run that reads it never end), and it ends when this script closes
        its input or ends."""
        env = dict(self.env, WINEPREFIX=self.env["ZEB_WINEPREFIX"], WINEARCH="win32")
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        quiet = {"env": self.env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        self.keeper = subprocess.Popen([self.runner, self.exe("engine_tool.exe"), "wait"], stdin=subprocess.PIPE,
                                       **quiet)
        subprocess.run([self.runner, self.exe("engine_tool.exe"), "nop"], **quiet)

    def exe(self, name):
        return self.build / "bench" / name

    def run(self, name, *args):
        cmd = [self.runner, self.exe(name)] + [str(a) for a in args]
        # Files rather than pipes: a program that wine starts beside ours
        # (its desktop, when a window first opens) may keep a pipe open.
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            done = subprocess.run(cmd, env=self.env, stdout=stdout, stderr=stderr)
            stdout.seek(0)
            stderr.seek(0)
            out = subprocess.CompletedProcess(cmd, done.returncode, stdout.read().decode("latin-1"),
                                              stderr.read().decode("latin-1"))
        if out.returncode != 0:
            log(f"{name} {' '.join(map(str, args))} failed ({out.returncode}): {out.stderr.strip()[-500:]}")
        return out

    def results(self, name, *args):
        """The result lines of a dll_bench command as dicts."""
        out = self.run(name, *args)
        rows = []
        for line in out.stdout.splitlines():
            parts = line.split()
            if not parts or "=" in parts[0]:
                continue
            row = {"kind": parts[0]}
            for p in parts[1:]:
                k, _, v = p.partition("=")
                row[k] = number(v)
            rows.append(row)
        if not rows:
            rows.append({"kind": args[0], "file": Path(str(args[1])).name,
                         "unavailable": f"exit_{out.returncode}"})
        return rows


def number(text):
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


# A command's whole-process times over its runs: the best, the median, and
# the least processor time.
Timing = namedtuple("Timing", "best median cpu")


def timed_alternating(commands, runs):
    """A Timing of each (cmd, kw) of commands: the best and median whole-process time, and the least processor time, of
    each (cmd, kw) of commands, run in turn runs times over, so that a slow
    spell of the machine falls on all of them alike. The best is the figure
    least disturbed by other work on the machine; the processor time (user
    and system, of the process and its children, not of wine's server) is
    steadier still. A kw "stdout" that is a Path is opened afresh each run;
    a kw "prepare", a function, is called before each run, untimed."""
    times = [[] for _ in commands]
    cpu = [[] for _ in commands]
    for _ in range(runs):
        for i, (cmd, kw) in enumerate(commands):
            kw = dict(kw)
            prepare = kw.pop("prepare", None)
            if prepare:
                prepare()
            out = kw.get("stdout")
            handle = open(out, "wb") if isinstance(out, Path) else None
            if handle:
                kw["stdout"] = handle
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            try:
                subprocess.run([str(c) for c in cmd], check=True, **kw)
            finally:
                if handle:
                    handle.close()
            times[i].append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu[i].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return [Timing(min(t), statistics.median(t), min(c)) for t, c in zip(times, cpu)]


# ---- inputs ----

def make_wav(path, rate, channels, seconds):
    # Pink noise under a slow tremolo: broadband and changing, so the encoder
    # works as hard as on music and the decoder sees varied frames.
    synth = ["pinknoise"] * channels
    run(["sox", "-R", "-q", "-n", "-r", rate, "-c", channels, "-b", "16", path, "synth", seconds] + synth +
        ["tremolo", "0.5", "40", "gain", "-8"])


def make_mp3(wav, mp3, kbps):
    # No Xing/LAME tag (-t): the stream is bare frames, so copies of it
    # concatenate into longer valid streams and no decoder trims anything.
    run(["lame", "--quiet", "-t", "-b", kbps, wav, mp3])


LAYER3_KBPS = {  # bitrate index 1..14, MPEG-1 and MPEG-2/2.5
    1: [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    2: [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frame_ends(data):
    """Offsets just past each Layer III frame of a stream of bare frames."""
    ends, at = [], 0
    while at + 4 <= len(data):
        b1, b2 = data[at + 1], data[at + 2]
        version = (b1 >> 3) & 3
        if data[at] != 0xFF or (b1 & 0xE0) != 0xE0 or version == 1 or (b2 >> 4) in (0, 15) or (b2 >> 2) & 3 == 3:
            break
        kbps = LAYER3_KBPS[1 if version == 3 else 2][(b2 >> 4) - 1]
        rate = RATES[version][(b2 >> 2) & 3]
        length = (144 if version == 3 else 72) * kbps * 1000 // rate + ((b2 >> 1) & 1)
        at += length
        ends.append(at)
    return ends


def concatenate(source, target, size):
    """Copies of the frames of source, the last one cut at a frame boundary,
    into one stream of about size bytes."""
    data = source.read_bytes()
    ends = frame_ends(data)
    with open(target, "wb") as out:
        written = 0
        while written + len(data) <= size:
            out.write(data)
            written += len(data)
        cut = max([e for e in ends if written + e <= size], default=0)
        out.write(data[:cut])
        written += cut
    return written


def pcm_difference(a, b):
    """1 for identical 16-bit PCM files, else the largest sample difference
    as text (the two builds round their synthesis differently). The standard
    library's arrays only, so that any python3 tells the same."""
    x, y = a.read_bytes(), b.read_bytes()
    if x == y:
        return 1
    if len(x) != len(y) or len(x) % 2:
        return f"lengths {len(x)} and {len(y)}"
    first, second = array.array("h", x), array.array("h", y)
    if sys.byteorder == "big":
        first.byteswap()
        second.byteswap()
    return f"max sample difference {max(map(abs, map(operator.sub, first, second)))}"


def same_bytes(a, b):
    """Whether two files hold the same bytes, read a megabyte at a time."""
    try:
        with open(a, "rb") as fa, open(b, "rb") as fb:
            while True:
                x, y = fa.read(1 << 20), fb.read(1 << 20)
                if x != y:
                    return False
                if not x:
                    return True
    except OSError:
        return False


def windows_path(path):
    """A Unix path as wine maps it, on drive Z:."""
    return "Z:" + str(path).replace("/", "\\")
