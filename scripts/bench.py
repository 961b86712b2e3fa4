#!/usr/bin/python3
"""Benchmarks of the filter against its engines, and of our 32-bit engine
builds against the distribution's native tools. Every ratio comes from one
run on one machine; nothing is compared with a fixed time.

    scripts/bench.py [--build-dir build/cross]     full run: docs/benchmarks.md, docs/benchmarks.png
    scripts/bench.py --smoke                        seconds-long inputs; prints the ratios, writes nothing in docs/

Needs a cross build (bench/dll_bench.exe, bench/engine_tool.exe and the
module), sox, lame and mpg123; bench/engine_tool_i386, which the cross build
makes when Debian's i386 engines are installed, adds the fair anchor of the
engine comparison. The native adapter benchmarks come from a
native build without sanitizers, when there is one:
    cmake -S . -B build/bench-native -G Ninja -DZEB_NATIVE=ON -DCMAKE_BUILD_TYPE=Release
    cmake --build build/bench-native --target portable_bench Inputs and the big files for the open times
are made in build/bench and removed at the end."""

import argparse
import array
import json
import operator
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "common"))
from flthost import flthost_peak, write_silent_wav  # noqa: E402

# name, rate, channels, bitrate of the input MP3 in kbit/s
CASES = [
    ("stereo-44k", 44100, 2, 128),
    ("mono-44k", 44100, 1, 64),
    ("stereo-22k", 22050, 2, 64),
]

GOAL_FILTER = 1.03
GOAL_ENGINES = 1.3
GOAL_I386 = 1.05
GOAL_STORE_OPEN = 1.2
GOAL_FLTHOST = 1.05
FLTHOST_PROPOSED_BLOCK = 16384  # the block flthost proposes when reading, as the editor does
GOAL_FLTHOST_MEMORY = 64 << 20

# What was found out when the i386 anchor was added (perf profiles of both
# sides, Debian's build rules, the libraries' code); it holds as long as the
# two builds are made as they are.
ANCHOR_FINDINGS = """\
Why the two sides differ. Both decoders choose the same SSE synthesis on this CPU, and a decode
spends about a third of its time in that hand-written SSE code (synthesis and DCTs) and about half
in Huffman decoding and dequantisation in C, so the compiler flags hardly count: Debian builds
libmpg123 with `-O2`, x87 arithmetic and `--with-cpu=x86_dither`, we with `-O2 -msse2 -mfpmath=sse`
and `--with-cpu=x86`, and Debian's source rebuilt natively with our flags decoded a 30-minute file
2 to 3 % faster than Debian's own build. The processor time of the two decodes is the same; what a
decode adds under wine is the start and end of a process (the "start" of the table above), a tenth
of a 10-minute mono decode. Encoding is as fast or faster in our build: Debian's i386 libmp3lame is
built with `-O2` and x87 arithmetic, with nasm code for the FFT only and without the library's SSE
quantisation routines (its configure test for SSE intrinsics fails without `-msse`), ours with
`-O3 -msse2 -mfpmath=sse -ffast-math`, which has them."""
NATIVE_REPETITIONS = 10
VBR_QUALITY = 70


class Settings:
    def __init__(self, smoke):
        self.smoke = smoke
        self.seconds = 10 if smoke else 600  # the recording length of the timed cases
        self.rounds = 1 if smoke else 7
        self.encode_rounds = 1 if smoke else 3
        self.filter_processes = 1 if smoke else 5  # processes of each filter-against-engine case
        self.tool_runs = 1 if smoke else 5
        self.flthost_runs = 1 if smoke else 11  # processes of each side in the flthost comparison
        self.flthost_own_rounds = 2 if smoke else 3  # rounds in each in-process one: the first, and warm ones
        self.open_repeats = 3 if smoke else 20
        self.open_sizes = [1 << 20, 4 << 20] if smoke else [1 << 20, 100 << 20, 1 << 30]
        self.memory_unit = 5 if smoke else 60  # seconds of the short memory case
        self.memory_multiples = [1, 2] if smoke else [1, 60]
        self.flthost_memory_multiples = [1, 2] if smoke else [1, 180]
        self.store_open_runs = 2 if smoke else 15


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


def timed_alternating(commands, runs):
    """Best and median whole-process time, and the least processor time, of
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
    return [(min(t), statistics.median(t), min(c)) for t, c in zip(times, cpu)]


# ---- inputs ----

def make_wav(path, rate, channels, seconds):
    # Pink noise under a slow tremolo: broadband and changing, so the encoder
    # works as hard as on music and the decoder sees varied frames.
    synth = ["pinknoise"] * channels
    run(["sox", "-q", "-n", "-r", rate, "-c", channels, "-b", "16", path, "synth", seconds] + synth +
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


# ---- measurements ----

def measure_filter(wine, data, s):
    """The filter against its engines, each side in the same process, taking
    turns. Which side comes out ahead varies from process to process by up
    to several per cent, with where the two sides' buffers land (seen:
    0.97 to 1.07 for the same encode in four processes), so each case runs
    in several processes: the figures are the medians over them of each
    process's best round, and every process must give the same output."""
    rows = {"decode": [], "encode": []}
    jobs = []
    for name, rate, channels, kbps in CASES:
        jobs.append(("decode", name, ["decode", data / f"{name}.mp3", s.rounds]))
        jobs.append(("encode", name, ["encode", data / f"{name}.wav", s.encode_rounds]))
    # Variable bitrate adds the frame table and the header frame at the close.
    jobs.append(("encode", f"{CASES[0][0]} at VBR quality {VBR_QUALITY}",
                 ["encode", data / f"{CASES[0][0]}.wav", s.encode_rounds, VBR_QUALITY]))
    for kind, name, args in jobs:
        log(f"{kind} {name}, {s.filter_processes} processes")
        runs = [wine.results("dll_bench.exe", *args)[0] for _ in range(s.filter_processes)]
        rows[kind].append(combine_processes(runs, "same_pcm" if kind == "decode" else "same_mp3"))
    return rows


def combine_processes(runs, same):
    """One row from the rows of several processes of the same dll_bench case."""
    bad = [r for r in runs if not available(r)]
    if bad:
        return bad[0]
    row = dict(runs[0])
    for key in ("filter_s", "direct_s", "filter_median_s", "direct_median_s"):
        row[key] = statistics.median(r[key] for r in runs)
    row["ratio"] = row["filter_s"] / row["direct_s"]
    row["ratios"] = [r["filter_s"] / r["direct_s"] for r in runs]
    row[same] = int(all(r[same] for r in runs))
    row["processes"] = len(runs)
    return row


def i386_tool(wine):
    """Debian's own i386 engine builds driven by bench/engine_tool_i386, or None."""
    exe = wine.build / "bench" / "engine_tool_i386"
    return exe if exe.exists() else None


def engine_info(wine):
    out = wine.run("engine_tool.exe", "info").stdout.strip()
    native = subprocess.run(["mpg123", "--test-cpu"], capture_output=True, text=True).stdout.strip()
    info = f"ours: {out or 'unknown'}; native mpg123: {native or 'unknown'}"
    anchor = i386_tool(wine)
    if anchor:
        text = subprocess.run([anchor, "info"], capture_output=True, text=True).stdout.strip()
        info += f"; Debian's i386 libraries: {text or 'unknown'}"
    return info


def engine_row(kind, name, ours, native, anchor, starts, same_native, same_anchor):
    """One work on one input: ours against the native tool and, when present,
    against Debian's i386 build of the same library."""
    start, anchor_start = starts
    row = {"kind": kind, "file": name, "ours_s": ours[0], "native_s": native[0],
           "start_s": start, "ratio": ours[0] / native[0], "ratio_less_start": (ours[0] - start) / native[0],
           "ratio_median": ours[1] / native[1], "same_output": same_native}
    if anchor:
        row.update({"i386_s": anchor[0], "i386_start_s": anchor_start, "ratio_i386": ours[0] / anchor[0],
                    "ratio_i386_less_start": (ours[0] - start) / (anchor[0] - anchor_start),
                    "ratio_i386_median": ours[1] / anchor[1], "ours_cpu_s": ours[2], "i386_cpu_s": anchor[2],
                    "ratio_i386_cpu": ours[2] / anchor[2], "same_output_i386": same_anchor})
    return row


def measure_engines(wine, data, s):
    rows = []
    anchor = i386_tool(wine)
    if not anchor:
        log("bench/engine_tool_i386 is missing: the i386 anchor is skipped")
    ours_tool = [wine.runner, wine.exe("engine_tool.exe")]
    nops = [(ours_tool + ["nop"], {"env": wine.env})] + ([([anchor, "nop"], {})] if anchor else [])
    starts = [t[0] for t in timed_alternating(nops, s.tool_runs + 2)]
    starts = (starts[0], starts[1] if anchor else 0.0)
    for name, rate, channels, kbps in CASES:
        wav = data / f"{name}.wav"
        mp3 = data / f"{name}.mp3"
        out = {side: (data / f"engine-{side}.mp3", data / f"engine-{side}.pcm") for side in ("ours", "native", "i386")}
        log(f"engines encode {name}")
        quality = 3
        commands = [(["lame", "--quiet", "-t", "-q", quality, "-b", kbps, wav, out["native"][0]], {}),
                    (ours_tool + ["encode", wav, out["ours"][0], kbps, quality], {"env": wine.env})]
        if anchor:
            commands.append(([anchor, "encode", wav, out["i386"][0], kbps, quality], {}))
        native, ours, *i386 = timed_alternating(commands, s.tool_runs)
        same = [int(out["ours"][0].read_bytes() == out[side][0].read_bytes()) if out[side][0].exists() else 0
                for side in ("native", "i386")]
        rows.append(engine_row("engine-encode", name, ours, native, i386[0] if i386 else None, starts, *same))
        log(f"engines decode {name}")
        commands = [(["mpg123", "-q", "-s", mp3], {"stdout": out["native"][1]}),
                    (ours_tool + ["decode", mp3, out["ours"][1]], {"env": wine.env})]
        if anchor:
            commands.append(([anchor, "decode", mp3, out["i386"][1]], {}))
        native, ours, *i386 = timed_alternating(commands, s.tool_runs)
        same = [pcm_difference(out["ours"][1], out[side][1]) if out[side][1].exists() else 0
                for side in ("native", "i386")]
        rows.append(engine_row("engine-decode", name, ours, native, i386[0] if i386 else None, starts, *same))
        for pair in out.values():
            for f in pair:
                f.unlink(missing_ok=True)
    return rows


def measure_open(wine, data, s):
    rows = []
    source = data / "stereo-44k.mp3"
    for size in s.open_sizes:
        big = data / f"open-{size >> 20}MB.mp3"
        concatenate(source, big, size)
        log(f"open {big.name}")
        rows += wine.results("dll_bench.exe", "open", big, s.open_repeats)
        if size == s.open_sizes[0]:
            # The open registers the file's settings: its worst case is a
            # store whose 998 entries all hold other configurations.
            log(f"open {big.name}, full settings store")
            rows += wine.results("dll_bench.exe", "open-full-store", big, max(1, s.open_repeats // 4))
        big.unlink()
    return rows


def full_store_text():
    """A Configurations section whose 998 entries all hold other configurations."""
    return "".join(["[Configurations]\r\n"] +
                   [f"Key{k}={k},2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2\r\n" for k in range(1, 999)])


def measure_store_open(wine, data, s):
    """flthost decoding a short file, whole process, with an empty settings
    store against a full one, taking turns. The full store is once an hour
    old, as a store in use is, and once written just before the run: the
    profile functions parse a file changed in the last two seconds anew on
    every call."""
    flthost = wine.build / "host" / "flthost.exe"
    filter_path = Path(wine.env["ZEB_FILTER"])
    wav, mp3 = data / "store-open.wav", data / "store-open.mp3"
    make_wav(wav, 44100, 2, 5)
    make_mp3(wav, mp3, 128)
    stores = ("empty", "hour", "fresh")
    folders = {store: data / f"store-{store}" for store in stores}
    for folder in folders.values():
        folder.mkdir(exist_ok=True)
    ini = {store: folders[store] / "dovadu3.ini" for store in stores}
    ini["hour"].write_bytes(full_store_text().encode())
    hour_ago = time.time() - 3600
    os.utime(ini["hour"], (hour_ago, hour_ago))
    prepare = {"empty": lambda: ini["empty"].unlink(missing_ok=True),  # the open registers the file's settings
               "hour": None,
               "fresh": lambda: ini["fresh"].write_bytes(full_store_text().encode())}

    def command(store):
        cmd = [wine.runner, flthost, "--inidir", "Z:" + str(folders[store]).replace("/", "\\"), "decode",
               filter_path, mp3, data / "store-open-out.wav"]
        # Not captured: a process that wine starts beside flthost (its desktop,
        # under a display) may keep a captured pipe open for seconds.
        return cmd, {"env": wine.env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
                     "prepare": prepare[store]}

    log("open with an empty and a full settings store, whole process")
    try:
        empty, *full = timed_alternating([command(store) for store in stores], s.store_open_runs)
    except subprocess.CalledProcessError as e:
        return [{"kind": "store-open", "unavailable": f"flthost_exit_{e.returncode}"}]
    rows = []
    for store, times in zip(("an hour old", "just written"), full):
        rows.append({"kind": "store-open", "store": store, "runs": s.store_open_runs, "empty_s": empty[0],
                     "full_s": times[0], "ratio": times[0] / empty[0], "empty_median_s": empty[1],
                     "full_median_s": times[1], "ratio_median": times[1] / empty[1],
                     "ratio_cpu": times[2] / empty[2]})
    return rows


def measure_flthost(wine, data, s, filter_rows):
    """flthost decode and encode of the timed inputs, whole process, against
    the same work done in process by dll_bench plus wine's start and end of a
    program that does nothing. flthost decodes into /dev/null and into a new
    WAV file and saves from the WAV; dll_bench's decode-into and encode-from
    do the same in process (flthost's proposed block, batches, WAV reader,
    converter and writer, the same targets), and their files must equal
    flthost's. A process's speed varies with where it lands on the machine
    by several per cent, so both sides are sampled in the same number of
    processes, taking turns: each dll_bench process gives its first round
    (the work a process does once, the module just loaded and its code cold,
    as in flthost) and the best of its later ones (warm), each flthost
    process its whole time. flthost saves with the configuration dll_bench's encode
    saved with, stored afresh for each run: key 0 would make the filter
    suggest 48000 Hz and flthost resample."""
    flthost = wine.build / "host" / "flthost.exe"
    filter_path = wine.env["ZEB_FILTER"]
    folder = data / "flthost-ini"
    folder.mkdir(exist_ok=True)
    inidir = "Z:" + str(folder).replace("/", "\\")
    inprocess = {(r["kind"], r["file"]): r for k in ("decode", "encode") for r in filter_rows[k]
                 if available(r) and r.get("mode", "cbr") == "cbr"}
    wav_out, mp3_out = data / "flthost-out.wav", data / "flthost-out.mp3"
    own_wav, own_mp3 = data / "inprocess-out.wav", data / "inprocess-out.mp3"

    def fresh(path):
        # A new file, as a user's is: truncating the last run's would cost
        # the file system the freeing of its blocks.
        return lambda: path.unlink(missing_ok=True)

    def fresh_store():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()

    rows = []
    for name, rate, channels, kbps in CASES:
        wav, mp3 = data / f"{name}.wav", data / f"{name}.mp3"
        decoded, encoded = inprocess.get(("decode", mp3.name)), inprocess.get(("encode", wav.name))
        works = ("decode", "decode-file", "encode")
        if not decoded or not encoded:
            rows += [{"kind": f"flthost-{work}", "file": name, "unavailable": "no_in_process_figure"} for work in works]
            continue
        host = [wine.runner, flthost, "--inidir", inidir]
        quiet = {"env": wine.env, "stdout": subprocess.DEVNULL}
        commands = [([wine.runner, wine.exe("engine_tool.exe"), "nop"], None),
                    (host + ["info", filter_path], None),
                    (host + ["decode", filter_path, mp3, "/dev/null"], None),
                    (host + ["decode", filter_path, mp3, wav_out], fresh(wav_out)),
                    (host + ["encode", filter_path, wav, mp3_out, "--config", encoded["configuration"]],
                     lambda: (fresh_store(), mp3_out.unlink(missing_ok=True)))]
        own = [("decode-into", mp3, s.flthost_own_rounds, Path("/dev/null"), FLTHOST_PROPOSED_BLOCK),
               ("decode-into", mp3, s.flthost_own_rounds, own_wav, FLTHOST_PROPOSED_BLOCK),
               ("encode-from", wav, s.flthost_own_rounds, own_mp3)]
        log(f"flthost decode and encode {name}, whole process, and the same in process")
        whole = [[] for _ in commands]
        in_process = [[] for _ in own]
        failed = None
        same = {}
        for _ in range(s.flthost_runs):
            for i, args in enumerate(own):
                row = wine.results("dll_bench.exe", *args)[0]
                if not available(row):
                    failed = row["unavailable"]
                    break
                in_process[i].append((row["first_s"], row["warm_s"]))
            if failed:
                break
            try:
                times = timed_alternating([(cmd, dict(quiet, prepare=prepare)) for cmd, prepare in commands], 1)
            except subprocess.CalledProcessError as e:
                failed = f"exit_{e.returncode}"
                break
            for i, t in enumerate(times):
                whole[i].append(t)
            # Compared once, and every output deleted before the next turn: a
            # file left standing would be written back to the disk half a
            # minute later, in the middle of another program's timing.
            if not same:
                same = {"decode": None, "decode-file": same_bytes(wav_out, own_wav),
                        "encode": same_bytes(mp3_out, own_mp3)}
            for path in (wav_out, mp3_out, own_wav, own_mp3):
                path.unlink(missing_ok=True)
        if failed:
            rows += [{"kind": f"flthost-{work}", "file": name, "unavailable": failed} for work in works]
            continue
        start = min(t[0] for t in whole[0])
        host_start = min(t[0] for t in whole[1])
        start_median = statistics.median(t[1] for t in whole[0])
        for work, runs, own_times in zip(works, whole[2:], in_process):
            best = min(t[0] for t in runs)
            median = statistics.median(t[0] for t in runs)
            first = [t[0] for t in own_times]
            warm = min(t[1] for t in own_times)
            inprocess_s = min(first)
            rows.append({"kind": f"flthost-{work}", "file": name, "flthost_s": best, "flthost_median_s": median,
                         "flthost_cpu_s": min(t[2] for t in runs), "start_s": start, "host_start_s": host_start,
                         "inprocess_s": inprocess_s, "inprocess_median_s": statistics.median(first),
                         "warm_s": warm, "same_output": same[work], "runs": len(runs),
                         "ratio": best / (inprocess_s + start),
                         "ratio_median": median / (statistics.median(first) + start_median),
                         "ratio_warm": best / (warm + start),
                         "ratio_host_start": best / (inprocess_s + host_start)})
    return rows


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


def measure_dialog(wine, s):
    """Opening the options dialog and its refresh, with a fresh and a full store."""
    if not os.environ.get("DISPLAY"):
        log("no DISPLAY: dialog benchmarks skipped")
        return [{"kind": "dialog", "store": store, "unavailable": "no_display"} for store in ("fresh", "full")]
    rows = []
    for store in ("fresh", "full"):
        log(f"dialog, {store} settings store")
        for row in wine.results("dll_bench.exe", "dialog", store, 3 if s.smoke else 20):
            row["store"] = store
            rows.append(row)
    return rows


def measure_settings(wine, data):
    """The settings store's own benchmark (bench/settings_bench.cpp), as it prints."""
    exe = wine.exe("settings_bench.exe")
    if not exe.exists():
        return []
    log("settings store")
    folder = data / "settings"
    folder.mkdir(exist_ok=True)
    out = wine.run("settings_bench.exe", "Z:" + str(folder).replace("/", "\\"))
    return [line for line in out.stdout.splitlines() if line.strip()]


def memory_unit(data, s):
    """The short memory case's WAV and MP3, made once."""
    unit_wav = data / "memory-unit.wav"
    unit_mp3 = data / "memory-unit.mp3"
    if not unit_mp3.exists():
        make_wav(unit_wav, 44100, 2, s.memory_unit)
        make_mp3(unit_wav, unit_mp3, 128)
    return unit_wav, unit_mp3


def measure_memory(wine, data, s):
    rows = []
    unit_wav, unit_mp3 = memory_unit(data, s)
    for multiple in s.memory_multiples:
        minutes = multiple * s.memory_unit / 60
        mp3 = data / f"memory-{multiple}.mp3"
        concatenate(unit_mp3, mp3, unit_mp3.stat().st_size * multiple)
        log(f"memory decode {minutes:g} min")
        for row in wine.results("dll_bench.exe", "mem-decode", mp3):
            row["minutes"] = minutes
            rows.append(row)
        mp3.unlink()
        log(f"memory encode {minutes:g} min")
        for row in wine.results("dll_bench.exe", "mem-encode", unit_wav, multiple):
            row["minutes"] = minutes
            rows.append(row)
    return rows


def measure_flthost_memory(wine, data, s):
    """Peak resident memory of the whole flthost process (wine's own part
    included) decoding copies of the unit MP3 into /dev/null and encoding
    silence of the same length, which the file system need not store."""
    flthost = wine.build / "host" / "flthost.exe"
    filter_path = wine.env["ZEB_FILTER"]
    folder = data / "flthost-memory-ini"
    folder.mkdir(exist_ok=True)
    _, unit_mp3 = memory_unit(data, s)
    rows = []
    for multiple in s.flthost_memory_multiples:
        minutes = multiple * s.memory_unit / 60
        mp3, wav = data / f"flthost-memory-{multiple}.mp3", data / f"flthost-memory-{multiple}.wav"
        concatenate(unit_mp3, mp3, unit_mp3.stat().st_size * multiple)
        write_silent_wav(wav, 44100, 2, 44100 * s.memory_unit * multiple)
        for work, args in (("decode", ["decode", filter_path, mp3, "/dev/null"]),
                           ("encode", ["encode", filter_path, wav, data / "flthost-memory.mp3"])):
            log(f"flthost {work} {minutes:g} min, peak memory")
            (status, out), peak = flthost_peak(*args, inidir=folder, env=wine.env, program=flthost)
            row = {"kind": f"flthost-mem-{work}", "minutes": minutes, "peak_resident": peak}
            if status != 0:
                row["unavailable"] = f"flthost_exit_{status}"
                log(f"flthost {work} failed: {out.strip()[-300:]}")
            rows.append(row)
        mp3.unlink()
        wav.unlink()
    return rows


def measure_native(native_build, s):
    """Adapter against library, natively, from one Google Benchmark run."""
    exe = native_build / "bench" / "portable_bench"
    if not exe.exists():
        log(f"{exe} is missing: native adapter benchmarks skipped")
        return []
    log("native adapter benchmarks")
    out = subprocess.run([exe, "--benchmark_format=json", f"--benchmark_repetitions={NATIVE_REPETITIONS}"],
                         check=True, capture_output=True, text=True).stdout
    medians = {}  # the best repetition of each, as for the other figures
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            best = medians.get(b["run_name"])
            if best is None or b["real_time"] < best[0]:
                medians[b["run_name"]] = (b["real_time"], b["time_unit"])
    rows = []
    for work in ("Decode", "Encode"):
        adapter, library = medians.get(f"{work}Adapter"), medians.get(f"{work}Library")
        if adapter and library:
            rows.append({"kind": f"native-{work.lower()}", "adapter": adapter[0], "library": library[0],
                         "unit": adapter[1], "ratio": adapter[0] / library[0]})
    for name, (t, unit) in sorted(medians.items()):
        if not name.endswith(("Adapter", "Library")):
            rows.append({"kind": "native-other", "name": name, "time": t, "unit": unit})
    return rows


# ---- report ----

def fmt(v, digits=3):
    if isinstance(v, float):
        return f"{v:.{digits}f}"
    return str(v)


def mib(v):
    return f"{v / (1 << 20):.1f}" if isinstance(v, (int, float)) else str(v)


def single_ratios(r):
    return ", ".join(fmt(x) for x in r.get("ratios", []))


def yes_no(v):
    return "yes" if v == 1 else "no" if v == 0 else str(v)


def available(row):
    return "unavailable" not in row


def print_summary(results):
    for section in ("decode", "encode"):
        for r in results[section]:
            if available(r):
                print(f"{section} {r['file']}{' ' + r['mode'] if 'mode' in r else ''}: filter {fmt(r['filter_s'])} s, direct {fmt(r['direct_s'])} s, "
                      f"ratio {fmt(r['ratio'])}")
            else:
                print(f"{section} {r['file']}: unavailable ({r['unavailable']})")
    for r in results["engines"]:
        print(f"{r['kind']} {r['file']}: ours {fmt(r['ours_s'])} s, native {fmt(r['native_s'])} s, "
              f"ratio {fmt(r['ratio'])} (less process start {fmt(r['ratio_less_start'])})")
        if "i386_s" in r:
            print(f"{r['kind']} {r['file']}: ours {fmt(r['ours_s'])} s, Debian i386 {fmt(r['i386_s'])} s, "
                  f"ratio {fmt(r['ratio_i386'])} (less process start {fmt(r['ratio_i386_less_start'])})")
    for r in results["native"]:
        if "ratio" in r:
            print(f"{r['kind']}: adapter {fmt(r['adapter'])} {r['unit']}, library {fmt(r['library'])} {r['unit']}, "
                  f"ratio {fmt(r['ratio'])}")
    for r in results["dialog"]:
        if available(r):
            print(f"dialog ({r['store']} store): open {fmt(r['open_s'] * 1000)} ms, refresh {fmt(r['refresh_s'] * 1000)} ms")
        else:
            print(f"dialog ({r.get('store')} store): unavailable ({r['unavailable']})")
    for r in results["open"]:
        if available(r):
            print(f"open {r['file']} ({r['store']} store): {r['file_bytes']} bytes, {fmt(r['median_s'] * 1000)} ms")
        else:
            print(f"open {r['file']}: unavailable ({r['unavailable']})")
    for r in results.get("store_open", []):
        if available(r):
            print(f"flthost decode, whole process: empty store {fmt(r['empty_s'] * 1000)} ms, full store "
                  f"{r['store']} {fmt(r['full_s'] * 1000)} ms, ratio {fmt(r['ratio'])} (of medians "
                  f"{fmt(r['ratio_median'])}, of processor times {fmt(r['ratio_cpu'])})")
        else:
            print(f"flthost decode with a full store: unavailable ({r['unavailable']})")
    for r in results.get("flthost", []):
        if available(r):
            print(f"{r['kind']} {r['file']}, whole process: {fmt(r['flthost_s'])} s, in process {fmt(r['inprocess_s'])} s "
                  f"and start {fmt(r['start_s'])} s, ratio {fmt(r['ratio'])} ({fmt(r['ratio_host_start'])} with the "
                  f"host start, {fmt(r['host_start_s'])} s)")
        else:
            print(f"{r['kind']} {r['file']}: unavailable ({r['unavailable']})")
    for r in results["memory"]:
        if available(r):
            print(f"{r['kind']} {r['minutes']:g} min: peak working set {mib(r['peak_working_set'])} MiB, "
                  f"peak committed {mib(r['peak_committed'])} MiB")
        else:
            print(f"{r['kind']} {r.get('minutes')} min: unavailable ({r['unavailable']})")
    for r in results.get("flthost_memory", []):
        if available(r):
            print(f"{r['kind']} {r['minutes']:g} min: peak resident {mib(r['peak_resident'])} MiB")
        else:
            print(f"{r['kind']} {r.get('minutes')} min: unavailable ({r['unavailable']})")


def verdict(value, goal):
    return "met" if value <= goal else "not met"


def engine_summary(rows, against, ratio, less, goal, starts, short):
    """The worst engine ratio, whole process and less the process start(s)."""
    if not rows:
        return []
    worst = max(rows, key=lambda r: r[ratio])
    worst_less = max(rows, key=lambda r: r[less])
    return [f"- Our 32-bit engines against {against}: worst whole-process ratio {fmt(worst[ratio])} "
            f"({worst['kind'].split('-')[1]} {worst['file']}), {fmt(worst_less[less])} without {starts}; "
            f"goal {goal}: {verdict(worst[ratio], goal)} whole-process, {verdict(worst_less[less], goal)} without "
            f"{short}."]


def summary(results):
    """The goals, each with the figure of this run that decides it."""
    lines = ["## Summary", ""]
    for section, goal in (("decode", GOAL_FILTER), ("encode", GOAL_FILTER)):
        rows = [r for r in results[section] if available(r)]
        if rows:
            worst = max(rows, key=lambda r: r["ratio"])
            lines.append(f"- {section.capitalize()} through the filter against the engine driven directly: worst ratio "
                         f"{fmt(worst['ratio'])} ({worst['file']}{' ' + worst['mode'] if 'mode' in worst else ''}), goal {GOAL_FILTER}: "
                         f"{verdict(worst['ratio'], goal)}.")
    lines += engine_summary(results["engines"], "the native tools", "ratio", "ratio_less_start", GOAL_ENGINES,
                            "wine's process start", "the start")
    lines += engine_summary([r for r in results["engines"] if "i386_s" in r],
                            "Debian's i386 builds of the same libraries", "ratio_i386", "ratio_i386_less_start",
                            GOAL_I386, "the process starts", "the starts")
    rows = [r for r in results["open"] if available(r) and r["store"] == "fresh"]
    if rows:
        times = [r["median_s"] for r in rows]
        reads = sorted({r["open_read_bytes"] for r in rows})
        lines.append(f"- `OpenFilterInput` from {rows[0]['file_bytes']} to {rows[-1]['file_bytes']} bytes: "
                     f"{fmt(min(times) * 1000)} to {fmt(max(times) * 1000)} ms, reading "
                     f"{' or '.join(map(str, reads))} bytes whatever the size.")
    full = [r for r in results["open"] if available(r) and r["store"] == "full"]
    if full:
        lines.append(f"- The same open with a full settings store: {fmt(full[0]['median_s'] * 1000)} ms, the "
                     "registration reading the 998 entries in one section read.")
    for r in results.get("store_open", []):
        if available(r):
            lines.append(f"- `flthost decode` of a short file, whole process, full settings store {r['store']} against "
                         f"an empty one: ratio {fmt(r['ratio'])} ({fmt(r['full_s'] * 1000)} against "
                         f"{fmt(r['empty_s'] * 1000)} ms; of medians {fmt(r['ratio_median'])}), goal {GOAL_STORE_OPEN}: "
                         f"{verdict(r['ratio'], GOAL_STORE_OPEN)}.")
    for work in ("decode", "decode-file", "encode"):
        rows = [r for r in results.get("flthost", []) if available(r) and r["kind"] == f"flthost-{work}"]
        if rows:
            worst = max(rows, key=lambda r: r["ratio"])
            into = {"decode": "`flthost decode` into /dev/null", "decode-file": "`flthost decode` into a WAV file",
                    "encode": "`flthost encode`"}[work]
            worst_median = max(rows, key=lambda r: r.get("ratio_median", 0))
            worst_warm = max(rows, key=lambda r: r.get("ratio_warm", 0))
            differ = [r["file"] for r in rows if r.get("same_output") is False]
            lines.append(f"- {into}, whole process, against the same work in process plus wine's start, over "
                         f"{worst_median.get('runs', '?')} processes a side: worst ratio of medians "
                         f"{fmt(worst_median.get('ratio_median'))} ({worst_median['file']}), goal {GOAL_FLTHOST}: "
                         f"{verdict(worst_median.get('ratio_median'), GOAL_FLTHOST)}; best against best "
                         f"{fmt(worst['ratio'])} ({worst['file']}); {fmt(worst_warm.get('ratio_warm'))} against the "
                         "same work warm"
                         + (f"; files differ from the in-process ones: {', '.join(differ)}." if differ else "."))
    for work in ("decode", "encode"):
        rows = [r for r in results["memory"] if available(r) and r["kind"] == f"mem-{work}"]
        if len(rows) >= 2:
            a, b = rows[0], rows[-1]
            lines.append(f"- Peak working set while {work[:-1]}ing {a['minutes']:g} and {b['minutes']:g} minutes: "
                         f"{mib(a['peak_working_set'])} and {mib(b['peak_working_set'])} MiB (committed "
                         f"{mib(a['peak_committed'])} and {mib(b['peak_committed'])} MiB).")
    for work in ("decode", "encode"):
        rows = [r for r in results.get("flthost_memory", []) if available(r) and r["kind"] == f"flthost-mem-{work}"]
        if len(rows) >= 2:
            a, b = rows[0], rows[-1]
            worst = max(r["peak_resident"] for r in rows)
            lines.append(f"- Peak memory of the whole `flthost {work}` process for {a['minutes']:g} and "
                         f"{b['minutes']:g} minutes: {mib(a['peak_resident'])} and {mib(b['peak_resident'])} MiB, "
                         f"goal under {mib(GOAL_FLTHOST_MEMORY)} MiB and the same for both: "
                         f"{verdict(worst, GOAL_FLTHOST_MEMORY - 1)}, "
                         f"{'the same' if abs(b['peak_resident'] - a['peak_resident']) < 2 << 20 else 'not the same'}.")
    reads = [r for r in results["decode"] if available(r)]
    writes = [r for r in results["encode"] if available(r)]
    if reads and writes:
        lines.append(f"- Allocations inside the streaming calls: {max(r['read_allocations'] for r in reads)} in all of a "
                     f"file's `ReadFilterInput` calls, {max(r['write_allocations'] for r in writes)} in all of its "
                     "`WriteFilterOutput` calls; PCM and MP3 bytes equal to the engine's own output: "
                     f"{'all' if all(r['same_pcm'] for r in reads) and all(r['same_mp3'] for r in writes) else 'not all'}.")
    return lines


def store_open_line(r):
    if not available(r):
        return f"| unavailable: {r['unavailable']} | | | | | | | |"
    return (f"| {r['store']} | {fmt(r['empty_s'] * 1000)} | {fmt(r['full_s'] * 1000)} | {fmt(r['ratio'])} "
            f"| {fmt(r['empty_median_s'] * 1000)} | {fmt(r['full_median_s'] * 1000)} | {fmt(r['ratio_median'])} "
            f"| {fmt(r['ratio_cpu'])} |")


def markdown(results, s, machine):
    out = ["# Benchmarks", "",
           "Made by `scripts/bench.py` in one run on one machine; every ratio compares two",
           "measurements of that run. The module and our engine builds run under wine;",
           "the distribution's `lame` and `mpg123` run natively. A run takes about a quarter of an",
           "hour after `bash scripts/build.sh`: `xvfb-run -a python3 scripts/bench.py` (the options",
           "dialog's rows need a display; the native rows a build of `portable_bench` in",
           "`build/bench-native`: `cmake -S . -B build/bench-native -G Ninja -DZEB_NATIVE=ON",
           "-DCMAKE_BUILD_TYPE=Release && cmake --build build/bench-native --target portable_bench`).", "",
           f"Machine: {machine}", "",
           f"Inputs: {s.seconds // 60}-minute recordings made with sox (pink noise under a slow tremolo),",
           "encoded by the distribution's `lame` without a Xing tag: "
           + ", ".join(f"{n} at {k} kbit/s" for n, _, _, k in CASES) + ".", ""]

    out += summary(results) + [""]

    out += ["## Filter against its engines", "",
            f"Both sides in one process, taking turns, {s.rounds} decode or {s.encode_rounds} encode rounds each; "
            "which side",
            "comes out ahead varies from process to process by up to several per cent, with where the two",
            f"sides' buffers land, so each case ran in {s.filter_processes} processes. The times are the medians over the",
            "processes of each one's best round, \"ratio of medians\" the same of each one's median round, and",
            "the ratios of the single processes are listed. Goal: ratio at most "
            f"{GOAL_FILTER}.", "",
            "| work | input | filter s | engine direct s | ratio | ratio of medians | single processes | same output | calls | allocations in calls | bytes read or written |",
            "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in results["decode"]:
        if available(r):
            out.append(f"| decode | {r['file']} | {fmt(r['filter_s'])} | {fmt(r['direct_s'])} | {fmt(r['ratio'])} "
                       f"| {fmt(r['filter_median_s'] / r['direct_median_s'])} | {single_ratios(r)} "
                       f"| {'yes' if r['same_pcm'] else 'no'} | {r['read_calls']} ReadFilterInput "
                       f"| {r['read_allocations']} | {r['open_read_bytes'] + r['read_read_bytes']} read |")
        else:
            out.append(f"| decode | {r['file']} | unavailable: {r['unavailable']} | | | | | | | | |")
    for r in results["encode"]:
        if available(r):
            out.append(f"| encode {r['mode']} | {r['file']} | {fmt(r['filter_s'])} | {fmt(r['direct_s'])} | {fmt(r['ratio'])} "
                       f"| {fmt(r['filter_median_s'] / r['direct_median_s'])} | {single_ratios(r)} "
                       f"| {'yes' if r['same_mp3'] else 'no'} | {r['write_calls']} WriteFilterOutput "
                       f"| {r['write_allocations']} | {r['write_written_bytes']} written in {r['write_writes']} writes |")
        else:
            out.append(f"| encode | {r['file']} | unavailable: {r['unavailable']} | | | | | | | | |")
    out += ["", "Decoding directly is libmpg123 reading the file itself (`mpg123_open`, `mpg123_read` in blocks of",
            "the filter's block size); encoding directly is libmp3lame at the settings the filter's default",
            "configuration for the format comes to, in blocks of the filter's block size. \"Same output\" compares",
            "the PCM, or the MP3 bytes, of both sides (for VBR the audio frames after the header frame).",
            "Allocations and file calls are counted in the module's import table during the streaming calls only.",
            f"The VBR save stores quality {VBR_QUALITY} as settings key 1; the others use key 0, the default",
            "configuration.", ""]

    out += ["## Our 32-bit engine builds against the native tools", "",
            f"Whole-process times, best of {s.tool_runs} runs. Ours run under wine; \"less start\" subtracts",
            "the time wine takes to start and end a program that does nothing.",
            f"Goal: ratio at most {GOAL_ENGINES}.", "",
            "| work | input | ours s | native s | start s | ratio | ratio less start | ratio of medians | same output |",
            "|---|---|---|---|---|---|---|---|---|"]
    for r in results["engines"]:
        out.append(f"| {r['kind'].split('-')[1]} | {r['file']} | {fmt(r['ours_s'])} | {fmt(r['native_s'])} "
                   f"| {fmt(r['start_s'])} | {fmt(r['ratio'])} | {fmt(r['ratio_less_start'])} | {fmt(r['ratio_median'])} "
                   f"| {yes_no(r['same_output'])} |")
    out += ["", f"Engines: {results['engine_info']}.", "",
            "Encoding: `lame -t -q 3 -b <rate>` against `engine_tool encode` (libmp3lame, same",
            "quality and bitrate, joint stereo). Decoding: `mpg123 -s` against `engine_tool decode`.", ""]

    anchored = [r for r in results["engines"] if "i386_s" in r]
    if anchored:
        out += ["## Our 32-bit engine builds against Debian's i386 builds", "",
                "The same runs as above, the three sides taking turns: `engine_tool_i386`, natively, does",
                "`engine_tool`'s work on Debian's i386 `libmpg123` and `libmp3lame`, so that both sides are",
                "32-bit code of the same library versions. \"Less start\" subtracts each side's own start",
                f"(wine's for ours, a native process's for Debian's). Goal: ratio at most {GOAL_I386}.", "",
                "| work | input | ours s | Debian i386 s | ratio | ratio less start | ratio of medians | processor time ratio | same output |",
                "|---|---|---|---|---|---|---|---|---|"]
        for r in anchored:
            out.append(f"| {r['kind'].split('-')[1]} | {r['file']} | {fmt(r['ours_s'])} | {fmt(r['i386_s'])} "
                       f"| {fmt(r['ratio_i386'])} | {fmt(r['ratio_i386_less_start'])} | {fmt(r['ratio_i386_median'])} "
                       f"| {fmt(r['ratio_i386_cpu'])} | {yes_no(r['same_output_i386'])} |")
        out += ["", "The processor time is the least of the runs, user and system, of each program and its",
                "children (for ours wine's loader and the program; wine's server is apart).", "",
                ANCHOR_FINDINGS, ""]

    if results["native"]:
        out += ["## Engine adapters against their libraries, natively", "",
                f"`bench/portable_bench` (Google Benchmark, x86-64, no sanitizers), best of {NATIVE_REPETITIONS} repetitions:",
                "a 20-second stereo stream in memory through `DecoderFeed`/`DecoderDecodeFrame` against",
                "`mpg123_feed`/`mpg123_read`, and through `EncoderEncode` in host blocks against",
                "`lame_encode_buffer_interleaved` at the same settings.", "",
                "| work | adapter | library | ratio |", "|---|---|---|---|"]
        for r in results["native"]:
            if "ratio" in r:
                out.append(f"| {r['kind'].split('-')[1]} | {fmt(r['adapter'])} {r['unit']} "
                           f"| {fmt(r['library'])} {r['unit']} | {fmt(r['ratio'])} |")
        out += ["", "Per-file work of the filter, same run:", "", "| benchmark | time |", "|---|---|"]
        for r in results["native"]:
            if r["kind"] == "native-other":
                out.append(f"| {r['name']} | {fmt(r['time'])} {r['unit']} |")
        out.append("")

    out += ["## Opening files of growing size", "",
            f"`OpenFilterInput` and `CloseFilterInput`, median of {s.open_repeats} (of {max(1, s.open_repeats // 4)}",
            "with the full store); copies of the stereo input concatenated into one stream. The fresh store",
            "holds the file's own settings after the first open; the full store holds 998 other",
            "configurations, so the open reads every entry and registers nothing.", "",
            "| file bytes | settings store | open ms | first open ms | bytes read by the open | reads | seeks | length estimate |",
            "|---|---|---|---|---|---|---|---|"]
    for r in results["open"]:
        if available(r):
            out.append(f"| {r['file_bytes']} | {r['store']} | {fmt(r['median_s'] * 1000)} | {fmt(r['first_s'] * 1000)} "
                       f"| {r['open_read_bytes']} | {r['open_reads']} | {r['open_seeks']} | {r['estimate']} |")
        else:
            out.append(f"| {r['file']} | | unavailable: {r['unavailable']} | | | | | |")

    rows = results.get("store_open", [])
    if rows:
        out += ["", "## Opening with a full settings store, whole process", "",
                f"`flthost decode` of a 5-second stereo file, {rows[0].get('runs', '?')} runs each, the empty store and",
                "both full ones taking turns; best run, the ratio of the medians and of the least processor",
                "times. The empty store has no file (the open writes the file's settings into it); the full",
                "ones hold 998 other configurations, one last written an hour before, the other just before",
                "each run, which makes the profile functions parse it on every call.",
                f"Goal: ratio at most {GOAL_STORE_OPEN}.", "",
                "| full store | empty store ms | full store ms | ratio | empty median ms | full median ms "
                "| ratio of medians | processor time ratio |",
                "|---|---|---|---|---|---|---|---|"]
        out += [store_open_line(r) for r in rows]

    rows = results.get("flthost", [])
    if rows:
        runs = next((r["runs"] for r in rows if available(r)), "?")
        out += ["", "## flthost, whole process", "",
                f"`flthost decode` and `flthost encode` of the timed inputs against the same work done in process",
                "by `dll_bench`, plus \"start\", wine's start and end of a program that does nothing. flthost",
                "decodes into /dev/null and into a new WAV file and saves from the WAV; in process,",
                "`dll_bench decode-into` and `encode-from` do the same: the block flthost proposes "
                f"({FLTHOST_PROPOSED_BLOCK} bytes),",
                "its batches of about a megabyte, its WAV reader, converter and writer, the same targets, a new",
                "file each round; \"same output\" compares the two sides' files. A process's speed varies by",
                f"several per cent with where it lands on the machine, so each side ran in {runs} processes, taking",
                "turns. \"In process\" is the first round of a `dll_bench` process, the work a process does once",
                "with the module just loaded and its code cold, as in flthost: the best of the processes and",
                "their median. \"Warm\" is the best later round, the module long loaded and its code warm; the",
                "ratio to it also counts what a first use costs. flthost's figures are its best whole process and",
                "the median. The goal is judged on the ratio of the medians: the best of a side is the one",
                "process that landed best, and the spread between processes (up to a tenth, here on both sides)",
                f"moves the ratio of two such extremes by more than flthost adds. Goal: ratio of medians at most "
                f"{GOAL_FLTHOST}.", "",
                "| work | input | flthost s | median s | processor s | in process s | median s | warm s | start s "
                "| ratio | ratio of medians | ratio to warm | same output |",
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
        names = {"flthost-decode": "decode into /dev/null", "flthost-decode-file": "decode into a file",
                 "flthost-encode": "encode"}
        for r in rows:
            if available(r):
                same = "" if r.get("same_output") is None else yes_no(r["same_output"])
                out.append(f"| {names[r['kind']]} | {r['file']} | {fmt(r['flthost_s'])} | {fmt(r['flthost_median_s'])} "
                           f"| {fmt(r['flthost_cpu_s'])} | {fmt(r['inprocess_s'])} | {fmt(r['inprocess_median_s'])} "
                           f"| {fmt(r['warm_s'])} | {fmt(r['start_s'])} | {fmt(r['ratio'])} | {fmt(r['ratio_median'])} "
                           f"| {fmt(r['ratio_warm'])} | {same} |")
            else:
                out.append(f"| {names.get(r['kind'], r['kind'])} | {r['file']} | unavailable: {r['unavailable']} "
                           "| | | | | | | | | | |")
        starts = [r for r in rows if available(r) and r["kind"] == "flthost-decode"]
        if starts:
            out += ["", "Start of a host that loads the module and asks its capabilities (`flthost info`) against the "
                    "start of a", "program that does nothing: " +
                    ", ".join(f"{fmt(r['host_start_s'])} against {fmt(r['start_s'])} s ({r['file']} turns)"
                              for r in starts) + "."]

    out += ["", "## Peak memory", "",
            "Each line is a process of its own; \"before\" is the peak after loading the module and the input.",
            "", "| work | minutes | PCM bytes | peak working set before MiB | peak working set MiB | peak committed before MiB | peak committed MiB |",
            "|---|---|---|---|---|---|---|"]
    for r in results["memory"]:
        if available(r):
            out.append(f"| {r['kind'].split('-')[1]} | {r['minutes']:g} | {r['pcm_bytes']} "
                       f"| {mib(r['peak_working_set_before'])} | {mib(r['peak_working_set'])} "
                       f"| {mib(r['peak_committed_before'])} | {mib(r['peak_committed'])} |")
        else:
            out.append(f"| {r['kind']} | {r.get('minutes')} | unavailable: {r['unavailable']} | | | | |")
    rows = results.get("flthost_memory", [])
    if rows:
        out += ["", "## Peak memory of flthost, whole process", "",
                "The kernel's peak resident memory of the process wine runs flthost in, wine's own part included:",
                "decoding copies of the 1-minute stereo MP3 into /dev/null and encoding 44100 Hz stereo silence of",
                f"the same length (a WAV the file system need not store). Goal: under {mib(GOAL_FLTHOST_MEMORY)} MiB,",
                "the same for every length.", "",
                "| work | minutes | peak resident MiB |", "|---|---|---|"]
        for r in rows:
            value = mib(r["peak_resident"]) if available(r) else f"unavailable: {r['unavailable']}"
            out.append(f"| {r['kind'].split('-')[-1]} | {r['minutes']:g} | {value} |")
    out += ["", "## Options dialog", "",
            "`FilterGetOptions` for 44100 Hz stereo, key 0: from the call until the dialog is visible, and the",
            "refresh that a change of the codec list runs (read the controls, register their settings, refill",
            "the format list), median of its repeats. The full store holds 998 other configurations.", "",
            "| settings store | open ms | refresh ms |", "|---|---|---|"]
    for r in results["dialog"]:
        if available(r):
            out.append(f"| {r['store']} | {fmt(r['open_s'] * 1000)} | {fmt(r['refresh_s'] * 1000)} |")
        else:
            out.append(f"| {r.get('store')} | unavailable: {r['unavailable']} | |")
    if results["settings"]:
        out += ["", "## Settings store", "", "`bench/settings_bench` under wine, as it prints:", "", "```"]
        out += results["settings"]
        out += ["```"]
    out += ["", "![benchmarks](benchmarks.png)", ""]
    return "\n".join(out)


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(12, 8))
    ax = axes[0][0]
    labels, values = [], []
    for section in ("decode", "encode"):
        for r in results[section]:
            if available(r):
                labels.append(f"{section} {r.get('mode', '')}\n{r['file']}")
                values.append(r["ratio"])
    ax.bar(labels, values, color="tab:blue")
    ax.axhline(GOAL_FILTER, color="tab:red", linestyle="--", label=f"goal {GOAL_FILTER}")
    ax.axhline(1.0, color="grey", linewidth=0.8)
    ax.set_title("filter time / engine driven directly")
    ax.legend(loc="lower right")
    ax.tick_params(axis="x", labelsize=7)

    ax = axes[0][1]
    labels = [f"{r['kind'].split('-')[1]}\n{r['file']}" for r in results["engines"]]
    ax.bar(labels, [r["ratio"] for r in results["engines"]], color="tab:orange", label="whole process")
    ax.bar(labels, [r["ratio_less_start"] for r in results["engines"]], color="tab:green", width=0.4,
           label="less wine start")
    if all("i386_s" in r for r in results["engines"]):
        ax.plot(labels, [r["ratio_i386_less_start"] for r in results["engines"]], "D", color="tab:blue",
                label="against Debian i386, less starts")
        ax.axhline(GOAL_I386, color="tab:blue", linestyle=":", label=f"goal {GOAL_I386}")
    ax.axhline(GOAL_ENGINES, color="tab:red", linestyle="--", label=f"goal {GOAL_ENGINES}")
    ax.set_title("our 32-bit engines / native tools and Debian's i386 builds")
    ax.legend(loc="lower right")
    ax.tick_params(axis="x", labelsize=7)

    ax = axes[1][0]
    rows = [r for r in results["open"] if available(r) and r["store"] == "fresh"]
    if rows:
        ax.plot([r["file_bytes"] for r in rows], [r["median_s"] * 1000 for r in rows], marker="o")
        ax.set_xscale("log")
        ax.set_ylim(bottom=0)
    ax.set_xlabel("file bytes")
    ax.set_ylabel("ms")
    ax.set_title("OpenFilterInput time")

    ax = axes[1][1]
    rows = [r for r in results["memory"] if available(r)]
    labels = [f"{r['kind'].split('-')[1]}\n{r['minutes']:g} min" for r in rows]
    ax.bar(labels, [r["peak_working_set"] / (1 << 20) for r in rows], color="tab:purple",
           label="dll_bench, peak working set")
    rows = [r for r in results.get("flthost_memory", []) if available(r)]
    labels = [f"flthost {r['kind'].split('-')[-1]}\n{r['minutes']:g} min" for r in rows]
    ax.bar(labels, [r["peak_resident"] / (1 << 20) for r in rows], color="tab:cyan", label="flthost, peak resident")
    ax.axhline(GOAL_FLTHOST_MEMORY / (1 << 20), color="tab:red", linestyle="--", label="flthost goal")
    ax.set_ylabel("MiB")
    ax.set_title("peak memory")
    ax.legend(loc="upper left", fontsize=7)
    ax.tick_params(axis="x", labelsize=7)

    fig.tight_layout()
    fig.savefig(path, dpi=100)


def machine_text():
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} cores"


RESULTS = ROOT / "build" / "bench-results.json"


def need_plotting():
    """A full run ends with the plot: a python3 without matplotlib (one of
    pyenv's, say) hands the run to the system's, which scripts/setup.sh
    gives it, before anything is measured."""
    try:
        import matplotlib  # noqa: F401
        return
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
        log(f"{sys.executable} has no matplotlib: running under {system}")
        os.execv(system, [system, str(Path(__file__).resolve())] + sys.argv[1:])
    sys.exit("bench: a full run plots with matplotlib, which this python3 lacks (apt-get install python3-matplotlib)")


def write_report(results, s):
    docs = ROOT / "docs"
    docs.mkdir(exist_ok=True)
    (docs / "benchmarks.md").write_text(markdown(results, s, results.get("machine", "unknown")))
    plot(results, docs / "benchmarks.png")
    log("wrote docs/benchmarks.md and docs/benchmarks.png")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--smoke", action="store_true", help="short inputs; print the ratios only")
    parser.add_argument("--build-dir", type=Path,
                        default=Path(os.environ.get("ZEB_BUILD_DIR", ROOT / "build" / "cross")))
    parser.add_argument("--from-results", type=Path,
                        help="write the report from the results file of an earlier full run, measuring nothing")
    parser.add_argument("--native-build-dir", type=Path, default=ROOT / "build" / "bench-native",
                        help="native build without sanitizers holding bench/portable_bench")
    args = parser.parse_args()
    s = Settings(args.smoke)
    if not args.smoke:
        need_plotting()
    if args.from_results:
        write_report(json.loads(args.from_results.read_text()), s)
        return
    build = args.build_dir.resolve()
    for name in ("dll_bench.exe", "engine_tool.exe"):
        if not (build / "bench" / name).exists():
            sys.exit(f"bench: {build / 'bench' / name} is missing; build the cross tree first")

    if args.smoke:
        data = Path(os.environ.get("ZEB_TEST_TMP", ROOT / "build" / "bench-smoke"))
    else:
        data = ROOT / "build" / "bench"
    if data.exists():
        shutil.rmtree(data)
    data.mkdir(parents=True)
    wine = Wine(build, data, own_prefix=not args.smoke)

    log("making the inputs")
    for name, rate, channels, kbps in CASES:
        make_wav(data / f"{name}.wav", rate, channels, s.seconds)
        make_mp3(data / f"{name}.wav", data / f"{name}.mp3", kbps)

    results = measure_filter(wine, data, s)
    results["engines"] = measure_engines(wine, data, s)
    results["engine_info"] = engine_info(wine)
    results["open"] = measure_open(wine, data, s)
    results["store_open"] = measure_store_open(wine, data, s)
    results["flthost"] = measure_flthost(wine, data, s, results)
    results["memory"] = measure_memory(wine, data, s)
    results["flthost_memory"] = measure_flthost_memory(wine, data, s)
    results["native"] = [] if args.smoke else measure_native(args.native_build_dir.resolve(), s)
    results["settings"] = [] if args.smoke else measure_settings(wine, data)
    results["dialog"] = measure_dialog(wine, s)
    print_summary(results)
    keeper = getattr(wine, "keeper", None)
    if keeper:
        keeper.stdin.close()
        keeper.wait(timeout=60)

    if not args.smoke:
        results["machine"] = machine_text()
        RESULTS.write_text(json.dumps(results, indent=1))
        write_report(results, s)
        shutil.rmtree(data)

    # A run fails only when a benchmark did not run or gave no figure, never on
    # speed. The dialog needs a working display, which the suite may lack: its
    # figures are printed, not required.
    counted = ("decode", "encode", "engines", "open", "store_open", "flthost", "memory", "flthost_memory")
    lines = sum(len(results[k]) for k in counted)
    expected = (2 * len(CASES) + 1 + 2 * len(CASES) + len(s.open_sizes) + 1 + 2 + 3 * len(CASES) +
                2 * len(s.memory_multiples) + 2 * len(s.flthost_memory_multiples))
    missing = [f"{k} {r.get('file')}: {r['unavailable']}" for k in counted for r in results[k] if not available(r)]
    if lines != expected or missing:
        sys.exit(f"bench: {lines} results of {expected}; not measured: {'; '.join(missing) or 'none'}")


if __name__ == "__main__":
    main()
