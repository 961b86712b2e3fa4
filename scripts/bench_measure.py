#!/usr/bin/python3
"""Measures the filter against its engines, long saves on all cores and their
seams, our 32-bit engine builds against the distribution's native tools and
Debian's i386 builds, flthost against the same work in process, open times,
peak memory and the options dialog, and writes the results file that
scripts/bench_report.py renders. Every ratio
comes from one run on one machine; nothing is compared with a fixed time.

    scripts/bench_measure.py [--build-dir build/cross] [--results FILE]
        full run, into docs/benchmarks.json
    scripts/bench_measure.py --smoke
        seconds-long inputs, into $ZEB_TEST_TMP/bench-results.json; prints the report's figures

A run fails when a measurement gave no figure (the options dialog, the native
rows and the settings store's, which need a display, a native build and a
full run, aside, and the long saves on more processors than the machine
has), never on speed.

Needs a cross build (bench/dll_bench.exe, bench/engine_tool.exe and the
module), sox, lame and mpg123; bench/engine_tool_i386, which the cross build
makes when Debian's i386 engines are installed, adds the fair anchor of the
engine comparison. The native adapter benchmarks come from a native build
without sanitizers, when there is one:
    cmake -S . -B build/bench-native -G Ninja -DZEB_NATIVE=ON -DCMAKE_BUILD_TYPE=Release
    cmake --build build/bench-native --target portable_bench
Inputs and the big files for the open times are made in build/bench and
removed at the end.

Each measurement gives the rows of one section of the results: a dict of
figures per case, or {"unavailable": why} for a case that gave none. A time
named x_s is the best (least) of its runs, x_median_s their median."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "common"))
sys.path.insert(0, str(ROOT / "scripts"))
from bench_tools import (Wine, concatenate, host_length_limit, log, make_mp3, make_wav, pcm_difference,  # noqa: E402
                         run, same_bytes, save_workers, segments_bound, timed_alternating, windows_path)
from flthost import flthost_peak, write_silent_wav  # noqa: E402

RESULTS = ROOT / "docs" / "benchmarks.json"

# name, rate, channels, bitrate of the input MP3 in kbit/s
CASES = [
    ("stereo-44k", 44100, 2, 128),
    ("mono-44k", 44100, 1, 64),
    ("stereo-22k", 22050, 2, 64),
]


class Settings:
    """The run's parameters; the report's text quotes them."""

    def __init__(self, smoke):
        self.smoke = smoke
        self.seconds = 10 if smoke else 600  # the recording length of the timed cases
        # The filter-against-engine saves: shorter than three segments, so
        # that the module codes them on one engine instance, as the direct side does.
        self.encode_seconds = 10 if smoke else 60
        self.rounds = 1 if smoke else 7
        self.encode_rounds = 1 if smoke else 11
        self.filter_processes = 1 if smoke else 5  # processes of each filter-against-engine case
        self.vbr_quality = 70  # of the VBR save of the filter-against-engine cases
        self.tool_runs = 1 if smoke else 5
        self.flthost_runs = 1 if smoke else 11  # processes of each side in the flthost comparison
        self.flthost_own_rounds = 2 if smoke else 3  # rounds in each in-process one: the first, and warm ones
        self.flthost_proposed_block = 16384  # the block flthost proposes when reading, as the editor does
        self.open_repeats = 3 if smoke else 20
        self.open_full_store_repeats = max(1, self.open_repeats // 4)
        self.open_sizes = [1 << 20, 4 << 20] if smoke else [1 << 20, 100 << 20, 1 << 30]
        self.headerless_seconds = 60  # the VBR stream that the headerless files repeat
        self.headerless_quality = 4  # lame -V
        self.parallel_minutes = 2 if smoke else 60  # long saves on 1 to 8 processors
        self.parallel_processes = 1 if smoke else 3
        self.parallel_vbr_quality = 60  # the filter's scale, as the seam figures' VBR coding
        self.seam_seconds = 95 if smoke else 600  # three segments at least
        self.memory_unit = 5 if smoke else 60  # seconds of the short memory case
        self.memory_multiples = [1, 2] if smoke else [1, 60]  # decodes
        # Saves on one engine instance stay below three segments (90 s at
        # 44.1 kHz); from ten segments on, a save in segments has every job slot in use.
        self.memory_one_instance_multiples = [1, 2] if smoke else [1]
        self.memory_segment_multiples = [20, 24] if smoke else [10, 60]
        self.flthost_memory_multiples = [1, 2] if smoke else [1, 180]  # decodes
        self.flthost_memory_one_instance_multiples = [1, 2] if smoke else [1]
        self.flthost_memory_segment_multiples = [20, 24] if smoke else [10, 180]
        self.flthost_save_rate = 48000  # the rate the filter suggests with key 0: flthost converts nothing
        self.save_workers = save_workers()
        self.store_open_runs = 2 if smoke else 15
        self.dialog_refreshes = 3 if smoke else 20
        self.native_repetitions = 10


# ---- measurements ----

class Bench:
    """What every measurement works with: wine and the programs under it, the
    folder of inputs, the run's settings, the native build, and the sections
    measured so far."""

    def __init__(self, wine, data, settings, native_build):
        self.wine, self.data, self.s, self.native_build = wine, data, settings, native_build
        self.sections = {}

    def dll_bench(self, *args):
        """The rows one dll_bench command prints, or one saying why there are none."""
        return self.wine.results("dll_bench.exe", *args)


def save_input(s, name):
    """The WAV of a filter-against-engine save: short enough for one engine instance."""
    return f"{name}-{s.encode_seconds}s.wav"


def measure_filter(bench):
    """The filter against its engines, each side in the same process, taking
    turns. Which side comes out ahead varies from process to process by up
    to several per cent, with where the two sides' buffers land, so each case
    runs in several processes: the figures are the medians over them of each
    process's best round, and every process must give the same output. The
    saves are shorter than three segments: a longer one the module codes in
    segments on all cores, which the long-save rows measure."""
    s, data = bench.s, bench.data
    jobs = [("decode", name, ["decode", data / f"{name}.mp3", s.rounds]) for name, _, _, _ in CASES]
    jobs += [("encode", name, ["encode", data / save_input(s, name), s.encode_rounds]) for name, _, _, _ in CASES]
    # Variable bitrate adds the frame table and the header frame at the close.
    jobs.append(("encode", f"{CASES[0][0]} at VBR quality {s.vbr_quality}",
                 ["encode", data / save_input(s, CASES[0][0]), s.encode_rounds, s.vbr_quality]))
    rows = []
    for kind, name, args in jobs:
        log(f"{kind} {name}, {s.filter_processes} processes")
        rows.append(combine_processes([bench.dll_bench(*args)[0] for _ in range(s.filter_processes)]))
    return rows


def combine_processes(runs):
    """One row from the rows of several processes of the same dll_bench case:
    the medians over the processes, each process's ratio, and the figures the
    report shows for either work under one name."""
    bad = [r for r in runs if not available(r)]
    if bad:
        return bad[0]
    row = dict(runs[0])
    for key in ("filter_s", "direct_s", "filter_median_s", "direct_median_s"):
        row[key] = statistics.median(r[key] for r in runs)
    row["ratio"] = row["filter_s"] / row["direct_s"]
    row["ratio_median"] = row["filter_median_s"] / row["direct_median_s"]
    row["ratios"] = [r["filter_s"] / r["direct_s"] for r in runs]
    row["processes"] = len(runs)
    if row["kind"] == "decode":
        row["same_pcm"] = int(all(r["same_pcm"] for r in runs))
        row.update(streaming_calls=row["read_calls"], streaming_allocations=row["read_allocations"],
                   bytes_read=row["open_read_bytes"] + row["read_read_bytes"])
    else:
        row["same_mp3"] = int(all(r["same_mp3"] for r in runs))
        row.update(streaming_calls=row["write_calls"], streaming_allocations=row["write_allocations"])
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
    """One work on one input from the Timings of its sides: ours against the
    native tool and, when present, against Debian's i386 build of the same
    library."""
    start, anchor_start = starts
    row = {"kind": kind, "file": name, "ours_s": ours.best, "native_s": native.best,
           "start_s": start, "ratio": ours.best / native.best, "ratio_less_start": (ours.best - start) / native.best,
           "ratio_median": ours.median / native.median, "same_output": same_native}
    if anchor:
        row.update({"i386_s": anchor.best, "i386_start_s": anchor_start, "ratio_i386": ours.best / anchor.best,
                    "ratio_i386_less_start": (ours.best - start) / (anchor.best - anchor_start),
                    "ratio_i386_median": ours.median / anchor.median, "ours_cpu_s": ours.cpu,
                    "i386_cpu_s": anchor.cpu, "ratio_i386_cpu": ours.cpu / anchor.cpu,
                    "same_output_i386": same_anchor})
    return row


def measure_engines(bench):
    wine, data, s = bench.wine, bench.data, bench.s
    rows = []
    anchor = i386_tool(wine)
    if not anchor:
        log("bench/engine_tool_i386 is missing: the i386 anchor is skipped")
    ours_tool = [wine.runner, wine.exe("engine_tool.exe")]
    nops = [(ours_tool + ["nop"], {"env": wine.env})] + ([([anchor, "nop"], {})] if anchor else [])
    starts = [t.best for t in timed_alternating(nops, s.tool_runs + 2)]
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


def measure_open(bench):
    """OpenFilterInput of copies of the stereo input concatenated into files
    of growing size; the smallest once more with a full settings store, the
    open's worst case, since it registers the file's settings."""
    s, data = bench.s, bench.data
    rows = []
    source = data / "stereo-44k.mp3"
    for size in s.open_sizes:
        big = data / f"open-{size >> 20}MB.mp3"
        concatenate(source, big, size)
        log(f"open {big.name}")
        rows += bench.dll_bench("open", big, s.open_repeats)
        if size == s.open_sizes[0]:
            log(f"open {big.name}, full settings store")
            rows += bench.dll_bench("open-full-store", big, s.open_full_store_repeats)
        big.unlink()
    return rows


def measure_open_headerless(bench):
    """OpenFilterInput of VBR streams without a Xing or VBRI frame, copies
    of one that fades in from silence (a stream whose first frames tell
    nothing of its average) concatenated into files of growing size: the
    open's time and reads, and its estimate against the PCM the frames
    decode to (a stream without a header delivers all of its frames), as
    far as the length the host can be told goes. Every byte of such a file
    must be a frame, so it cannot be sparse: each is written, opened and
    deleted before the next."""
    s, data = bench.s, bench.data
    rate, channels = 44100, 2
    wav, source = data / "headerless.wav", data / "headerless.mp3"
    run(["sox", "-R", "-q", "-n", "-r", rate, "-c", channels, "-b", "16", wav, "synth", s.headerless_seconds,
         "pinknoise", "pinknoise", "fade", "t", s.headerless_seconds // 3, "gain", "-8"])
    run(["lame", "--quiet", "-t", "-V", s.headerless_quality, wav, source])
    wav.unlink()
    pcm_per_frame = 1152 * channels * 2
    limit = host_length_limit(channels)
    rows = []
    for size in s.open_sizes:
        made = data / f"headerless-{size >> 20}MB.mp3"
        _, frames = concatenate(source, made, size)
        log(f"open {made.name}")
        for row in bench.dll_bench("open", made, s.open_repeats):
            row["kind"] = "open-headerless"
            if available(row):
                row.update(frames=frames, frames_pcm=frames * pcm_per_frame,
                           host_pcm=min(frames * pcm_per_frame, limit))
                row["estimate_off_pct"] = 100 * abs(row["estimate"] / row["host_pcm"] - 1)
            rows.append(row)
        made.unlink()
    first = next((r for r in rows if available(r)), None)
    for r in rows:
        if available(r):
            r["time_ratio"] = r["median_s"] / first["median_s"]
            r["more_bytes_read"] = r["open_read_bytes"] - first["open_read_bytes"]
    return rows


def measure_parallel_save(bench):
    """The long saves of dll_bench parallel-save, constant and variable
    bitrate, each in several processes: the module on 1, 2, 4 and 8
    processors against libmp3lame on one, both sides in each process. A row
    per coding and processor count: the medians over the processes, the
    speed-up of the medians and each process's."""
    s = bench.s
    rows = []
    for quality in (0, s.parallel_vbr_quality):
        args = ["parallel-save", s.parallel_minutes] + ([quality] if quality else [])
        mode = f"vbr{quality}" if quality else "cbr128"
        log(f"long save {mode}, {s.parallel_minutes} min, {s.parallel_processes} processes")
        runs = {}
        for _ in range(s.parallel_processes):
            for row in bench.dll_bench(*args):
                row.setdefault("mode", mode)
                runs.setdefault(row.get("processors", 0), []).append(row)
        rows += [combine_parallel(same) for _, same in sorted(runs.items())]
    return rows


def combine_parallel(runs):
    """One row from the rows of the processes of one coding and processor count."""
    bad = [r for r in runs if not available(r)]
    if bad:
        return bad[0]
    row = dict(runs[0])
    row["filter_s"] = statistics.median(r["filter_s"] for r in runs)
    row["direct_s"] = statistics.median(r["direct_s"] for r in runs)
    row["speedup"] = row["direct_s"] / row["filter_s"]
    row["speedups"] = [r["speedup"] for r in runs]
    row["same_as_one"] = int(all(r["same_as_one"] for r in runs))
    row["processes"] = len(runs)
    return row


def measure_seams(bench):
    """dll_bench seams: each signal and coding saved in segments and on one
    instance, decoded, and compared frame by frame with the source. The
    figures are per-frame SNR; the seams' cost is how much more the frames
    next to a join lose against one instance than the other frames do."""
    log(f"seams, {bench.s.seam_seconds} s of each signal")
    rows = bench.dll_bench("seams", bench.s.seam_seconds)
    for r in rows:
        if available(r):
            r["seam_mean_loss_db"] = r["delta_rest_db"] - r["delta_seam_db"]
            r["seam_worst_loss_db"] = r["worst_delta_rest_db"] - r["worst_delta_seam_db"]
    return rows


def full_store_text():
    """A Configurations section whose 998 entries all hold other configurations."""
    return "".join(["[Configurations]\r\n"] +
                   [f"Key{k}={k},2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2\r\n" for k in range(1, 999)])


def measure_store_open(bench):
    """flthost decoding a short file, whole process, with an empty settings
    store against a full one, taking turns. The full store is once an hour
    old, as a store in use is, and once written just before the run: the
    profile functions parse a file changed in the last two seconds anew on
    every call."""
    wine, data, s = bench.wine, bench.data, bench.s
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
        cmd = [wine.runner, flthost, "--inidir", windows_path(folders[store]), "decode",
               filter_path, mp3, data / "store-open-out.wav"]
        # Not captured: a process that wine starts beside flthost (its desktop,
        # under a display) may keep a captured pipe open for seconds.
        return cmd, {"env": wine.env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
                     "prepare": prepare[store]}

    log("open with an empty and a full settings store, whole process")
    try:
        empty, *full = timed_alternating([command(store) for store in stores], s.store_open_runs)
    except subprocess.CalledProcessError as e:
        return [{"kind": "store-open", "store": "full", "unavailable": f"flthost_exit_{e.returncode}"}]
    return [{"kind": "store-open", "store": store, "runs": s.store_open_runs, "empty_s": empty.best,
             "full_s": times.best, "ratio": times.best / empty.best, "empty_median_s": empty.median,
             "full_median_s": times.median, "ratio_median": times.median / empty.median,
             "ratio_cpu": times.cpu / empty.cpu}
            for store, times in zip(("an hour old", "just written"), full)]


FLTHOST_WORKS = ("decode", "decode-file", "encode")


def measure_flthost(bench):
    """flthost decode and encode of the timed inputs, whole process, against
    the same work done in process by dll_bench plus wine's start and end of a
    program that does nothing. flthost decodes into /dev/null and into a new
    WAV file and saves from the WAV; dll_bench's decode-into and encode-from
    do the same in process (flthost's proposed block, batches, WAV reader,
    converter and writer, the same targets), and their files must equal
    flthost's. flthost saves with the configuration dll_bench's encode saved
    with: key 0 would make the filter suggest 48000 Hz and flthost resample.
    The recordings are long enough for the module to code them in segments,
    on both sides alike."""
    inprocess = {(r["kind"], r["file"]): r for r in bench.sections["filter"]
                 if available(r) and r.get("mode", "cbr") == "cbr"}
    rows = []
    for name, rate, channels, kbps in CASES:
        decoded = inprocess.get(("decode", f"{name}.mp3"))
        encoded = inprocess.get(("encode", save_input(bench.s, name)))
        if not decoded or not encoded:
            rows += [{"kind": f"flthost-{work}", "file": name, "unavailable": "no_in_process_figure"}
                     for work in FLTHOST_WORKS]
            continue
        log(f"flthost decode and encode {name}, whole process, and the same in process")
        rows += flthost_case(bench, name, encoded["configuration"])
    return rows


def flthost_case(bench, name, configuration):
    """The flthost rows of one input. A process's speed varies with where it
    lands on the machine by several per cent, so both sides are sampled in
    the same number of processes, taking turns: each dll_bench process gives
    its first round (the work a process does once, the module just loaded and
    its code cold, as in flthost) and the best of its later ones (warm), each
    flthost process its whole time."""
    wine, data, s = bench.wine, bench.data, bench.s
    flthost, filter_path = wine.build / "host" / "flthost.exe", wine.env["ZEB_FILTER"]
    folder = data / "flthost-ini"
    wav, mp3 = data / f"{name}.wav", data / f"{name}.mp3"
    wav_out, mp3_out = data / "flthost-out.wav", data / "flthost-out.mp3"
    own_wav, own_mp3 = data / "inprocess-out.wav", data / "inprocess-out.mp3"

    def fresh_store():  # the configuration stored afresh for each run
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()

    folder.mkdir(exist_ok=True)
    host = [wine.runner, flthost, "--inidir", windows_path(folder)]
    # A new file each run, as a user's is: truncating the last run's would
    # cost the file system the freeing of its blocks.
    commands = [([wine.runner, wine.exe("engine_tool.exe"), "nop"], None),
                (host + ["info", filter_path], None),
                (host + ["decode", filter_path, mp3, "/dev/null"], None),
                (host + ["decode", filter_path, mp3, wav_out], lambda: wav_out.unlink(missing_ok=True)),
                (host + ["encode", filter_path, wav, mp3_out, "--config", configuration],
                 lambda: (fresh_store(), mp3_out.unlink(missing_ok=True)))]
    proposed = s.flthost_proposed_block
    own = [("decode-into", mp3, s.flthost_own_rounds, Path("/dev/null"), proposed),
           ("decode-into", mp3, s.flthost_own_rounds, own_wav, proposed),
           ("encode-from", wav, s.flthost_own_rounds, own_mp3)]
    quiet = {"env": wine.env, "stdout": subprocess.DEVNULL}
    whole = [[] for _ in commands]  # Timings of each flthost command
    in_process = [[] for _ in own]  # (first, warm) of each dll_bench command
    same = {}
    for _ in range(s.flthost_runs):
        for i, args in enumerate(own):
            row = bench.dll_bench(*args)[0]
            if not available(row):
                return [{"kind": f"flthost-{work}", "file": name, "unavailable": row["unavailable"]}
                        for work in FLTHOST_WORKS]
            in_process[i].append((row["first_s"], row["warm_s"]))
        try:
            times = timed_alternating([(cmd, dict(quiet, prepare=prepare)) for cmd, prepare in commands], 1)
        except subprocess.CalledProcessError as e:
            return [{"kind": f"flthost-{work}", "file": name, "unavailable": f"exit_{e.returncode}"}
                    for work in FLTHOST_WORKS]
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
    return flthost_rows(name, whole, in_process, same)


def flthost_rows(name, whole, in_process, same):
    """The rows of one input from its samples: whole holds the Timings of the
    nop, info and the three works, in_process the (first, warm) rounds of
    each work's dll_bench processes."""
    start = min(t.best for t in whole[0])
    host_start = min(t.best for t in whole[1])
    start_median = statistics.median(t.best for t in whole[0])
    rows = []
    for work, runs, own_times in zip(FLTHOST_WORKS, whole[2:], in_process):
        best = min(t.best for t in runs)
        median = statistics.median(t.best for t in runs)
        first = [t[0] for t in own_times]
        warm = min(t[1] for t in own_times)
        inprocess_s = min(first)
        rows.append({"kind": f"flthost-{work}", "file": name, "flthost_s": best, "flthost_median_s": median,
                     "flthost_cpu_s": min(t.cpu for t in runs), "start_s": start, "host_start_s": host_start,
                     "inprocess_s": inprocess_s, "inprocess_median_s": statistics.median(first),
                     "warm_s": warm, "same_output": same[work], "runs": len(runs),
                     "ratio": best / (inprocess_s + start),
                     "ratio_median": median / (statistics.median(first) + start_median),
                     "ratio_warm": best / (warm + start),
                     "ratio_host_start": best / (inprocess_s + host_start)})
    return rows


def measure_dialog(bench):
    """Opening the options dialog and its refresh, with a fresh and a full store."""
    if not os.environ.get("DISPLAY"):
        log("no DISPLAY: dialog benchmarks skipped")
        return [{"kind": "dialog", "store": store, "unavailable": "no_display"} for store in ("fresh", "full")]
    rows = []
    for store in ("fresh", "full"):
        log(f"dialog, {store} settings store")
        for row in bench.dll_bench("dialog", store, bench.s.dialog_refreshes):
            row["store"] = store
            rows.append(row)
    return rows


def measure_settings_store(bench):
    """The settings store's own benchmark (bench/settings_bench.cpp): a row
    for each line it prints. A full run only."""
    if bench.s.smoke or not bench.wine.exe("settings_bench.exe").exists():
        return []
    log("settings store")
    folder = bench.data / "settings"
    folder.mkdir(exist_ok=True)
    out = bench.wine.run("settings_bench.exe", windows_path(folder))
    return [{"kind": "settings-store", "line": line} for line in out.stdout.splitlines() if line.strip()]


def memory_unit(bench):
    """The short memory case's WAV and MP3, made once."""
    unit_wav = bench.data / "memory-unit.wav"
    unit_mp3 = bench.data / "memory-unit.mp3"
    if not unit_mp3.exists():
        make_wav(unit_wav, 44100, 2, bench.s.memory_unit)
        make_mp3(unit_wav, unit_mp3, 128)
    return unit_wav, unit_mp3


def save_codings(s, one_instance, segments, rate):
    """(coding, multiples of the unit, the figures each row of that coding
    gets) for the saves of a memory measurement: the short ones on one
    engine instance, the long ones in segments with the bound of the
    segments' buffers at the default 128 kbit/s stereo."""
    bound = segments_bound(rate, 2, 128, False, s.save_workers)
    return [("one instance", one_instance, {}),
            ("segments", segments, {"workers": s.save_workers, "segments_bound": bound})]


def measure_memory(bench):
    s, data = bench.s, bench.data
    rows = []
    unit_wav, unit_mp3 = memory_unit(bench)
    for multiple in s.memory_multiples:
        minutes = multiple * s.memory_unit / 60
        mp3 = data / f"memory-{multiple}.mp3"
        concatenate(unit_mp3, mp3, unit_mp3.stat().st_size * multiple)
        log(f"memory decode {minutes:g} min")
        for row in bench.dll_bench("mem-decode", mp3):
            rows.append(dict(row, minutes=minutes))
        mp3.unlink()
    # The save announces the whole length at its open, as the host does.
    for coding, multiples, figures in save_codings(s, s.memory_one_instance_multiples, s.memory_segment_multiples,
                                                   44100):
        for multiple in multiples:
            minutes = multiple * s.memory_unit / 60
            log(f"memory encode {minutes:g} min, {coding}")
            for row in bench.dll_bench("mem-encode", unit_wav, multiple):
                rows.append(dict(row, minutes=minutes, coding=coding, **figures))
    return rows


def measure_flthost_memory(bench):
    """Peak resident memory of the whole flthost process (wine's own part
    included) decoding copies of the unit MP3 into /dev/null and encoding
    silence, which the file system need not store: short saves on one
    engine instance, long ones in segments."""
    wine, data, s = bench.wine, bench.data, bench.s
    flthost = wine.build / "host" / "flthost.exe"
    filter_path = wine.env["ZEB_FILTER"]
    folder = data / "flthost-memory-ini"
    folder.mkdir(exist_ok=True)
    _, unit_mp3 = memory_unit(bench)

    def peak(work, args, row):
        log(f"flthost {work} {row['minutes']:g} min, peak memory")
        (status, out), row["peak_resident"] = flthost_peak(*args, inidir=folder, env=wine.env, program=flthost)
        if status != 0:
            row["unavailable"] = f"flthost_exit_{status}"
            log(f"flthost {work} failed: {out.strip()[-300:]}")
        return row

    rows = []
    for multiple in s.flthost_memory_multiples:
        minutes = multiple * s.memory_unit / 60
        mp3 = data / f"flthost-memory-{multiple}.mp3"
        concatenate(unit_mp3, mp3, unit_mp3.stat().st_size * multiple)
        rows.append(peak("decode", ["decode", filter_path, mp3, "/dev/null"],
                         {"kind": "flthost-mem-decode", "minutes": minutes}))
        mp3.unlink()
    for coding, multiples, figures in save_codings(s, s.flthost_memory_one_instance_multiples,
                                                   s.flthost_memory_segment_multiples, s.flthost_save_rate):
        for multiple in multiples:
            minutes = multiple * s.memory_unit / 60
            wav = data / f"flthost-memory-{multiple}.wav"
            write_silent_wav(wav, s.flthost_save_rate, 2, s.flthost_save_rate * s.memory_unit * multiple)
            rows.append(peak("encode", ["encode", filter_path, wav, data / "flthost-memory.mp3"],
                             dict({"kind": "flthost-mem-encode", "minutes": minutes, "coding": coding}, **figures)))
            wav.unlink()
    return rows


def measure_native(bench):
    """Adapter against library, natively, from one Google Benchmark run."""
    exe = bench.native_build / "bench" / "portable_bench"
    if bench.s.smoke or not exe.exists():
        log(f"native adapter benchmarks skipped ({'smoke run' if bench.s.smoke else f'{exe} is missing'})")
        return []
    log("native adapter benchmarks")
    out = subprocess.run([exe, "--benchmark_format=json", f"--benchmark_repetitions={bench.s.native_repetitions}"],
                         check=True, capture_output=True, text=True).stdout
    best = {}  # the best repetition of each, as for the other figures
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            seen = best.get(b["run_name"])
            if seen is None or b["real_time"] < seen[0]:
                best[b["run_name"]] = (b["real_time"], b["time_unit"])
    rows = []
    for work in ("Decode", "Encode"):
        adapter, library = best.get(f"{work}Adapter"), best.get(f"{work}Library")
        if adapter and library:
            rows.append({"kind": f"native-{work.lower()}", "adapter": adapter[0], "library": library[0],
                         "unit": adapter[1], "ratio": adapter[0] / library[0]})
    for name, (t, unit) in sorted(best.items()):
        if not name.endswith(("Adapter", "Library")):
            rows.append({"kind": "native-other", "name": name, "time": t, "unit": unit})
    return rows


def available(row):
    return "unavailable" not in row


# The measurements in the order they run, each filling one section of the
# results, and whether the run needs its figures. A new one is a function
# here and a Section (and a Goal) in scripts/bench_report.py.
MEASUREMENTS = [
    ("filter", measure_filter, True),
    ("parallel_save", measure_parallel_save, True),
    ("seams", measure_seams, True),
    ("engines", measure_engines, True),
    ("open", measure_open, True),
    ("open_headerless", measure_open_headerless, True),
    ("store_open", measure_store_open, True),
    ("flthost", measure_flthost, True),
    ("memory", measure_memory, True),
    ("flthost_memory", measure_flthost_memory, True),
    ("native", measure_native, False),  # needs a native build
    ("settings_store", measure_settings_store, False),
    ("dialog", measure_dialog, False),  # needs a display, which the suite may lack
]


# Rows that a machine may lack without the run lacking a figure.
MACHINE_LIMITS = {"fewer_processors"}


def unmeasured(sections):
    """What a run that must have every figure lacks: each unavailable row
    (but those beyond the machine), and each section that gave no row at all."""
    missing = []
    for name, _, required in MEASUREMENTS:
        if not required:
            continue
        rows = sections.get(name, [])
        if not rows:
            missing.append(f"{name}: no rows")
        missing += [f"{name} {r.get('kind')} {r.get('file', '')}: {r['unavailable']}" for r in rows
                    if not available(r) and r["unavailable"] not in MACHINE_LIMITS]
    return missing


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


def load_text():
    """The 1, 5 and 15-minute load averages, as the kernel gives them."""
    return " ".join(f"{v:.2f}" for v in os.getloadavg())


def make_inputs(data, s):
    log("making the inputs")
    for name, rate, channels, kbps in CASES:
        make_wav(data / f"{name}.wav", rate, channels, s.seconds)
        make_mp3(data / f"{name}.wav", data / f"{name}.mp3", kbps)
        make_wav(data / save_input(s, name), rate, channels, s.encode_seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--smoke", action="store_true", help="seconds-long inputs; print the report's figures")
    parser.add_argument("--build-dir", type=Path,
                        default=Path(os.environ.get("ZEB_BUILD_DIR", ROOT / "build" / "cross")))
    parser.add_argument("--native-build-dir", type=Path, default=ROOT / "build" / "bench-native",
                        help="native build without sanitizers holding bench/portable_bench")
    parser.add_argument("--results", type=Path, help="the results file to write")
    args = parser.parse_args()
    s = Settings(args.smoke)
    build = args.build_dir.resolve()
    for name in ("dll_bench.exe", "engine_tool.exe"):
        if not (build / "bench" / name).exists():
            sys.exit(f"bench: {build / 'bench' / name} is missing; build the cross tree first")
    scratch = Path(os.environ.get("ZEB_TEST_TMP", ROOT / "build" / "bench-smoke"))
    data = scratch if args.smoke else ROOT / "build" / "bench"
    results_path = args.results or (scratch / "bench-results.json" if args.smoke else RESULTS)
    if data.exists():
        shutil.rmtree(data)
    data.mkdir(parents=True)

    load_before = load_text()
    wine = Wine(build, data, own_prefix=not args.smoke)
    make_inputs(data, s)
    bench = Bench(wine, data, s, args.native_build_dir.resolve())
    engines = ""
    try:
        for name, measure, _ in MEASUREMENTS:
            bench.sections[name] = measure(bench)
        engines = engine_info(wine)
    finally:
        keeper = getattr(wine, "keeper", None)
        if keeper:
            keeper.stdin.close()
            keeper.wait(timeout=60)
    results = {"machine": machine_text(), "load": {"start": load_before, "end": load_text()},
               "settings": vars(s), "inputs": CASES, "engine_info": engines, "sections": bench.sections}
    results_path.parent.mkdir(parents=True, exist_ok=True)
    results_path.write_text(json.dumps(results, indent=1) + "\n")
    log(f"wrote {results_path}")

    import bench_report
    print("\n".join(bench_report.figures(results)) if args.smoke else
          "\n".join(line for g in bench_report.GOALS for line in [g.line(results)]))
    if not args.smoke:
        shutil.rmtree(data)
    missing = unmeasured(bench.sections)
    if missing:
        sys.exit(f"bench: not measured: {'; '.join(missing)}")


if __name__ == "__main__":
    main()
