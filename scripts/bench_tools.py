"""What the benchmark's measurements work with: wine and the programs run
under it, timing of whole processes taking turns, the inputs (made by sox
and lame, concatenated at frame boundaries), the comparison of outputs and
the memory a save coded in segments may take."""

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
        rows = result_rows(out.stdout)
        if not rows:
            rows.append({"kind": args[0], "file": Path(str(args[1])).name,
                         "unavailable": f"exit_{out.returncode}"})
        return rows


def result_rows(text):
    """The rows of a program's result lines: "kind name=value ...", or
    "kind unavailable ... why=REASON" for a case without figures."""
    rows = []
    for line in text.splitlines():
        parts = line.split()
        if not parts or "=" in parts[0]:
            continue
        row = {"kind": parts[0]}
        for p in parts[1:]:
            k, _, v = p.partition("=")
            row[k] = number(v)
        if row.get("unavailable") == "":
            row["unavailable"] = row.pop("why", "no_reason_given")
        rows.append(row)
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
    into one stream of about size bytes: (its bytes, its frames)."""
    data = source.read_bytes()
    ends = frame_ends(data)
    with open(target, "wb") as out:
        written = frames = 0
        while written + len(data) <= size:
            out.write(data)
            written += len(data)
            frames += len(ends)
        kept = [e for e in ends if written + e <= size]
        cut = kept[-1] if kept else 0
        out.write(data[:cut])
        return written + cut, frames + len(kept)


def host_length_limit(channels):
    """The largest PCM length the host can be told: whole 16-bit sample
    frames below 2^31 bytes."""
    frame = 2 * channels
    return (2 ** 31 - 1) // frame * frame


# What a save coded in segments takes at its open beside a one-instance save
# (EncoderUseSegments in engines/encoder.cpp, docs/parallel-save.md): the job
# slots (SegmentSlots in engines/segments.h), each with a segment's input and room for its frames, the
# stash's room for one segment's frames, and for each worker and the save's
# own thread an allowance for an engine instance (a one-instance save's
# takes about 0.6 MiB), a thread's stack and the join's scratch.
SEGMENT_SAMPLES = 1152 * 1152
PRE_ROLL_SAMPLES = {False: 64 * 1152, True: 32 * 1152}  # CBR, VBR
POST_ROLL_SAMPLES = 36 * 1152
SPARE_OUTPUT_FRAMES = 10 + 8  # the join's look-back and a margin
STASH_RESERVE = 1 << 16
THREAD_ALLOWANCE = 2 << 20
MAX_SAVE_WORKERS = 8


def segment_slots(workers):
    """The job slots of a save on this many workers (SegmentSlots)."""
    return workers + 2 + min(workers, 4)


def save_workers():
    """The workers the module starts for a long save in a process of ours:
    one per processor it may use, at most 8."""
    return min(MAX_SAVE_WORKERS, len(os.sched_getaffinity(0)))


def segments_bound(rate, channels, kbps, vbr, workers):
    """Bytes a save coded in segments may hold beyond a one-instance save."""
    samples_per_frame = 1152 if rate >= 32000 else 576
    input_bytes = (SEGMENT_SAMPLES + PRE_ROLL_SAMPLES[vbr] + POST_ROLL_SAMPLES) * channels * 2
    top_kbps = (320 if rate >= 32000 else 160) if vbr else kbps
    frame_bytes = samples_per_frame // 8 * top_kbps * 1000 // rate + 1
    output_bytes = ((SEGMENT_SAMPLES + POST_ROLL_SAMPLES) // samples_per_frame + SPARE_OUTPUT_FRAMES) * frame_bytes
    return (segment_slots(workers) * (input_bytes + output_bytes) + output_bytes + STASH_RESERVE +
            (workers + 1) * THREAD_ALLOWANCE)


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
