#!/usr/bin/env python3
"""Long saves through the real module (flthost encode), coded in segments on
the module's worker threads, judged by Debian's tools: the same file with
the process held to one processor as with all of them (the module takes a
worker per processor); mp3val finds no problem (VBRI counts included);
ffprobe's duration and mpg123's and FFmpeg's decodes cover the whole length,
frames x samples per frame; the decoded PCM lines up with the source; a
save four times as long takes no more memory. With ZEB_LONG_SAVES=1, a
3-hour save too, whose peak memory must stay that of a 20-minute one and
within one instance's plus the segments' bound."""

import array
import os
import shutil
import subprocess
import sys
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from flthost import FILTER, command, flthost_peak, run_command  # noqa: E402
from judging import report  # noqa: E402

TMP = os.environ.get("ZEB_TEST_TMP", "/tmp/segments_judge")
RATE = 44100
SECONDS = 100  # a little over three segments of 30 s
CONFIG = {
    "cbr": f"{RATE},2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,{RATE},2",
    "vbr": f"{RATE},2,15500,1,70,0,0,1,1,0,1,0,0,0,0,0,{RATE},2",
}

failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")


def run(args, timeout=300):
    return subprocess.run(args, capture_output=True, timeout=timeout)


def make_input(path, seconds=SECONDS):
    # Tones, a sweep and pink noise with clicks: every kind of frame.
    # -R: the same noise every run.
    r = run(["sox", "-R", "-n", "-r", str(RATE), "-c", "2", "-b", "16", path, "synth", str(seconds),
             "sine", "100-8000", "sine", "330", "synth", str(seconds), "pinknoise", "mix",
             "tremolo", "3", "60", "vol", "0.4"])
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode())


def frames_of(path):
    """Audio frames of a file, a VBRI header frame included, by walking the headers."""
    data = open(path, "rb").read()
    at, frames = 0, 0
    rates = {1: 32, 2: 40, 3: 48, 4: 56, 5: 64, 6: 80, 7: 96, 8: 112, 9: 128, 10: 160, 11: 192, 12: 224, 13: 256,
             14: 320}
    while at + 4 <= len(data) and data[at] == 0xFF and (data[at + 1] & 0xE0) == 0xE0:
        kbps = rates.get(data[at + 2] >> 4)
        if kbps is None:
            break
        at += 144000 * kbps // RATE + ((data[at + 2] >> 1) & 1)
        frames += 1
    return frames


def decoded_samples(args):
    r = run(args)
    return len(r.stdout) // 4, r.stderr.decode(errors="replace")


def tool_problems(path, seconds):
    """What Debian's tools find wrong with a saved file of seconds of input:
    mp3val's warnings (VBRI counts included), mpg123's and FFmpeg's decodes
    short of the frames' samples, FFmpeg's errors, ffprobe's duration."""
    problems = []
    r = run(["mp3val", path])
    found = [line for line in r.stdout.decode().splitlines()
             if line.startswith(("WARNING", "PROBLEM", "ERROR")) and "No supported tags" not in line]
    if found:
        problems.append("mp3val: " + "; ".join(found))
    frames = frames_of(path)
    # The header frame decodes to a silent frame as well.
    want = frames * 1152
    got, errors = decoded_samples(["mpg123", "-q", "-s", path])
    if got != want:
        problems.append(f"mpg123 decodes {got} samples, the {frames} frames hold {want}")
    got, errors = decoded_samples(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"])
    if errors.strip():
        problems.append(f"FFmpeg reports: {errors.strip()[:300]}")
    if abs(got - want) > 1152:  # FFmpeg drops the header frame's samples
        problems.append(f"FFmpeg decodes {got} samples, the {frames} frames hold {want}")
    r = run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path])
    duration = float(r.stdout.decode().strip() or "nan")
    if not seconds <= duration <= seconds + 4 * 1152 / RATE:
        problems.append(f"ffprobe duration {duration} s for {seconds} s of input")
    return problems


def best_lag(source, decoded, start, count):
    """The lag at which the left channel differs least from the source,
    every sample of the stretch counted (a product's peak can sit on the
    tremolo's envelope instead)."""
    left = source[2 * start:2 * (start + count):2]
    best, best_error = None, None
    for lag in range(0, 2400):
        shifted = decoded[2 * (start + lag):2 * (start + lag + count):2]
        error = sum((a - b) * (a - b) for a, b in zip(left, shifted))
        if best_error is None or error < best_error:
            best, best_error = lag, error
    return best


def judge(kind, wav):
    one = os.path.join(TMP, f"{kind}-one.mp3")
    every = os.path.join(TMP, f"{kind}-all.mp3")
    for path, cpus in ((one, "0"), (every, None)):
        cmd = command(["encode", FILTER, wav, path, "--config", CONFIG[kind]], inidir=os.path.join(TMP, "ini"))
        if cpus is not None:
            cmd = ["taskset", "-c", cpus] + cmd
        r = run_command(cmd, timeout=300)
        if r.status != 0:
            fail(kind, f"flthost encode ended {r.status}: {r.output[-400:]}")
            return
    a, b = open(one, "rb").read(), open(every, "rb").read()
    if a != b:
        fail(kind, f"one processor and all of them give different files ({len(a)} and {len(b)} bytes)")
    for problem in tool_problems(every, SECONDS):
        fail(kind, problem)
    # Aligned across the second join (60 s): the decoded stream lags the
    # source by the coding delay there as at its start.
    with wave.open(wav) as w:
        source = array.array("h", w.readframes(w.getnframes()))
    decoded = array.array("h", run(["mpg123", "-q", "-s", every]).stdout)
    header = 1152 if kind == "vbr" else 0
    lags = [best_lag(source, decoded[2 * header:], s, 1024) for s in (RATE, 60 * RATE - 1024)]
    if lags[0] != lags[1] or lags[0] is None:
        fail(kind, f"decoded lag at the start {lags[0]}, across the second join {lags[1]}")


# The job slots are made at the open: a long save's memory does not grow
# with it, once every slot has been used (the 20 segments of 10 minutes do
# that with eight workers' 14 slots). A leak of a segment's buffers would add megabytes per segment.
MEMORY_SLACK = 8 << 20


def memory_flat():
    peaks = []
    for minutes in (10, 20):
        wav = os.path.join(TMP, f"{minutes}min.wav")
        make_input(wav, 60 * minutes)
        r, peak = flthost_peak("encode", FILTER, wav, os.path.join(TMP, "memory.mp3"), "--config", CONFIG["cbr"],
                               inidir=os.path.join(TMP, "ini"))
        if r.status != 0:
            fail("memory", f"flthost encode ended {r.status}")
            return
        peaks.append(peak)
        os.remove(wav)
    if peaks[1] > peaks[0] + MEMORY_SLACK:
        fail("memory", f"a save of 10 minutes peaks at {peaks[0] >> 20} MB, one of 20 minutes at {peaks[1] >> 20} MB")


def repeated_wav(path, unit, minutes):
    """unit's PCM (a minute) repeated: hours of real content at the cost of writing them."""
    with wave.open(unit) as w:
        params, data = w.getparams(), w.readframes(w.getnframes())
    with wave.open(path, "wb") as out:
        out.setparams(params)
        out.setnframes(params.nframes * minutes)
        for _ in range(minutes):
            out.writeframesraw(data)


# A save of a minute is one instance's; a long one adds the job slots made
# at its open (SegmentSlots in engines/segments.h: workers + 2 + up to 4
# more, each a segment's input and output) and
# each worker's library instance and stash, and nothing that grows with it.
SLOT_BYTES = (1152 + 64 + 36) * 1152 * 4 + (1152 + 36 + 10 + 8) * (144 * 128000 // RATE + 1)
WORKER_BYTES = 4 << 20


def memory_over_hours():
    """Peak memory of a CBR save of 1 minute, 20 minutes and 3 hours; with
    ZEB_LONG_SAVES=1 only, as the 3-hour save alone writes a 1.9 GB input."""
    unit = os.path.join(TMP, "unit.wav")
    make_input(unit, 60)
    workers = min(8, len(os.sched_getaffinity(0)))
    peaks = {}
    for minutes in (1, 20, 180):
        wav = os.path.join(TMP, f"{minutes}min.wav")
        repeated_wav(wav, unit, minutes)
        r, peaks[minutes] = flthost_peak("encode", FILTER, wav, os.path.join(TMP, "memory.mp3"), "--config",
                                         CONFIG["cbr"], inidir=os.path.join(TMP, "ini"), timeout=1800)
        os.remove(wav)
        if r.status != 0:
            fail("memory", f"flthost encode of {minutes} minutes ended {r.status}")
            return
    os.remove(unit)
    os.remove(os.path.join(TMP, "memory.mp3"))
    print("peak resident memory of a CBR 128 save, " + ", ".join(
        f"{m} min: {p / 2**20:.1f} MiB" for m, p in peaks.items()) + f" ({workers} workers)")
    if peaks[180] > peaks[20] + MEMORY_SLACK:
        fail("memory", f"a save of 20 minutes peaks at {peaks[20] >> 20} MB, one of 3 hours at {peaks[180] >> 20} MB")
    bound = (workers + 2 + min(workers, 4)) * SLOT_BYTES + workers * WORKER_BYTES
    if peaks[180] > peaks[1] + bound:
        fail("memory", f"a save of 3 hours peaks at {peaks[180] >> 20} MB, one of a minute at {peaks[1] >> 20} MB "
                       f"and the segments' bound is {bound >> 20} MB")


def main():
    for tool in ("sox", "mp3val", "ffprobe", "ffmpeg", "mpg123", "taskset"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed")
            return 1
    os.makedirs(os.path.join(TMP, "ini"), exist_ok=True)
    wav = os.path.join(TMP, "long.wav")
    make_input(wav)
    for kind in ("cbr", "vbr"):
        judge(kind, wav)
    memory_flat()
    if os.environ.get("ZEB_LONG_SAVES") == "1":
        memory_over_hours()
    return report(failures, f"long saves judged, CBR and VBR: {len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main())
