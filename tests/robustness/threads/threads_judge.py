#!/usr/bin/env python3
"""Long recordings saved through the real module as the host saves them
(flthost encode), with the process held to 1 to 8 processors (taskset; the
module takes a worker per processor): music mixed by sox from plucked
chords, drums and an espeak-ng voice, espeak-ng speech, noise, sine sweeps
and transients placed on the cuts. Every processor count gives the same
file; mp3val, mpg123, FFmpeg and ffprobe find it whole; and seam_table.exe
compares its decoded frames next to each join with a one-instance save's:
the same length and delay, the joins no worse on average than 0.15 dB and
at any frame no worse than 1 dB beyond the worst frame elsewhere.

The suite runs 100 s of each signal on 1, 2, 3 and 8 processors; with
ZEB_LONG_SAVES=1, six minutes on every count from 1 to 8, and CBR at
320 kbit/s too."""

import array
import concurrent.futures
import math
import os
import random
import shutil
import subprocess
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "engines"))
from flthost import FILTER, WINE, command, run_command  # noqa: E402
from judging import report  # noqa: E402
from segments_judge import tool_problems  # noqa: E402

TMP = os.environ.get("ZEB_TEST_TMP", "/tmp/threads_judge")
SEAM_TABLE = os.environ.get("ZEB_SEAM_TABLE", "")
LONG = os.environ.get("ZEB_LONG_SAVES") == "1"
RATE = 44100
SECONDS = 360 if LONG else 100
PROCESSORS = list(range(1, 9)) if LONG else [1, 2, 3, 8]
CUT = 1152 * 1152  # samples between cuts
CODINGS = {
    "CBR 128": f"{RATE},2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,{RATE},2",
    "VBR": f"{RATE},2,15500,1,70,0,0,1,1,0,1,0,0,0,0,0,{RATE},2",
}
if LONG:
    CODINGS["CBR 320"] = f"{RATE},2,0,0,70,320000,0,1,1,0,1,0,0,0,0,0,{RATE},2"

failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")


def sox(*args):
    # -R: the same noise every run.
    r = subprocess.run(["sox", "-R", *[str(a) for a in args]], capture_output=True, timeout=300)
    if r.returncode != 0:
        raise RuntimeError(f"sox {args}: {r.stderr.decode()}")


def speak(path, text, voice, speed, pitch):
    r = subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path, text],
                       capture_output=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"espeak-ng: {r.stderr.decode()}")


def write_wav(path, frames, rate=RATE, channels=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames.tobytes())


def looped(path, loop, seconds):
    """loop repeated to seconds, 44.1 kHz stereo 16 bit."""
    sox(loop, "-r", RATE, "-c", 2, "-b", 16, path, "repeat", "-", "trim", 0, seconds)


TEXT = ("Every save of a long recording is cut into pieces of half a minute, and each piece is coded on its own "
        "processor. The pieces are joined again where their streams agree, so that nobody can hear where one "
        "ends and the next begins. Numbers, names and quiet words: seven, eleven, forty two, October, "
        "whisper, thunder, a long pause, and then the end of the sentence.")


def speech_track(path, seconds):
    """espeak-ng in three voices, at 22.05 kHz mono, then 44.1 kHz stereo
    with the right channel a little later."""
    stem = os.path.splitext(path)[0]  # music and speech are made side by side
    parts = []
    for i, (voice, speed, pitch) in enumerate((("en-us", 160, 50), ("en-gb", 135, 30), ("en-us+f3", 175, 70))):
        part = f"{stem}-voice{i}.wav"
        speak(part, TEXT, voice, speed, pitch)
        parts.append(part)
    joined = f"{stem}-voices.wav"
    sox(*parts, joined)
    loop = f"{stem}-voices-stereo.wav"
    sox(joined, "-r", RATE, "-c", 2, loop, "remix", 1, 1, "delay", 0, 0.0007, "pad", 0, 0.4)
    looped(path, loop, seconds)
    for part in parts + [joined, loop]:
        os.remove(part)


def drum_bar(path):
    """Two seconds of kick, snare and hi-hat, from seeded noise."""
    rng = random.Random(5)
    frames = 2 * RATE
    left, right = [0.0] * frames, [0.0] * frames

    def hit(at, length, level, decay, noise, pitch=0.0, pan=0.5):
        for i in range(int(length * RATE)):
            t = i / RATE
            env = level * pow(2.0, -t / decay)
            v = env * (rng.uniform(-1, 1) if noise else math.sin(2 * math.pi * pitch * t * (1 - t)))
            j = at + i
            if j < frames:
                left[j] += v * (1 - pan)
                right[j] += v * pan

    for beat in range(8):
        at = beat * RATE // 4
        hit(at, 0.05, 2500, 0.01, True, pan=0.65)  # hi-hat on every eighth
        if beat in (0, 4):
            hit(at, 0.25, 14000, 0.06, False, pitch=70.0)  # kick
        if beat in (2, 6):
            hit(at, 0.18, 9000, 0.04, True, pan=0.45)  # snare
    pcm = array.array("h", (max(-32767, min(32767, int(v))) for pair in zip(left, right) for v in pair))
    write_wav(path, pcm)


def make_music(path, seconds):
    chords = ["C3 E3 G3 C4", "A2 E3 A3 C4", "F2 C3 F3 A3", "G2 D3 G3 B3",
              "E2 B2 E3 G3", "A2 C3 E3 A3", "D3 F3 A3 D4", "G2 B2 D3 F3"]
    parts = []
    for i, chord in enumerate(chords):
        part = os.path.join(TMP, f"chord{i}.wav")
        notes = []
        for n in chord.split():
            notes += ["pluck", n]
        sox("-r", RATE, "-c", 4, "-n", part, "synth", 2.5, *notes, "remix", "1,3", "2,4", "fade", 0, 2.5, 1.2,
            "vol", 0.5)
        parts.append(part)
    chord_loop = os.path.join(TMP, "chords.wav")
    sox(*parts, chord_loop, "reverb", 30)
    for part in parts:
        os.remove(part)
    tracks = []
    for name, loop in (("chords", chord_loop), ("drums", None), ("voice", None)):
        track = os.path.join(TMP, f"music-{name}.wav")
        if name == "drums":
            bar = os.path.join(TMP, "bar.wav")
            drum_bar(bar)
            looped(track, bar, seconds)
            os.remove(bar)
        elif name == "voice":
            speech_track(track, seconds)
        else:
            looped(track, loop, seconds)
        tracks.append(track)
    sox("-m", "-v", 0.9, tracks[0], "-v", 0.8, tracks[1], "-v", 0.6, tracks[2], path, "norm", -1)
    for track in tracks + [chord_loop]:
        os.remove(track)


def make_speech(path, seconds):
    speech_track(path, seconds)


def make_noise(path, seconds):
    """Pink and brown noise under a slow swell, white noise coming and going."""
    sox("-r", RATE, "-c", 2, "-n", "-b", 16, path, "synth", seconds, "pinknoise", "synth", seconds, "brownnoise",
        "mix", "synth", seconds, "whitenoise", "amod", 0.05, 40, "tremolo", 0.17, 70, "vol", 0.6)


def make_sweeps(path, seconds):
    loop = os.path.join(TMP, "sweep-loop.wav")
    # 7.3 s: the cuts meet the sweeps at other frequencies each time.
    sox("-r", RATE, "-c", 2, "-n", "-b", 16, loop, "synth", 7.3, "sine", "40:16000", "sine", "16000:40", "vol", 0.5)
    looped(path, loop, seconds)
    os.remove(loop)


def make_transients(path, seconds):
    """Clicks, drum hits and hand claps after silence, a few on and around
    every cut (the frames just before it, on it and after it), others
    between the cuts, over a quiet noise floor."""
    rng = random.Random(17)
    floor = os.path.join(TMP, "floor.wav")
    sox("-r", RATE, "-c", 2, "-n", "-b", 16, floor, "synth", seconds, "whitenoise", "vol", 0.001)
    with wave.open(floor) as w:
        pcm = array.array("h", w.readframes(w.getnframes()))
    os.remove(floor)
    frames = len(pcm) // 2
    places = []
    for cut in range(CUT, frames, CUT):
        places += [cut + d for d in (-2 * 1152, -600, -1152 // 2, -40, 0, 300, 1152, 3 * 1152)]
    places += [rng.randrange(0, frames - RATE) for _ in range(seconds * 2)]
    for at in places:
        length = rng.choice((32, 400, 2400))
        level = rng.choice((8000, 20000, 30000))
        decay = length / 4
        for i in range(length):
            j = at + i
            if 0 <= j < frames:
                v = level * pow(2.0, -i / decay) * rng.uniform(-1, 1)
                for ch in (0, 1):
                    pcm[2 * j + ch] = max(-32767, min(32767, pcm[2 * j + ch] + int(v * (0.6 if ch else 1.0))))
    write_wav(path, pcm)


SIGNALS = {
    "music": make_music,
    "speech": make_speech,
    "noise": make_noise,
    "sweeps": make_sweeps,
    "transients": make_transients,
}


def encode(wav, out, configuration, folder, processors):
    cmd = command(["encode", FILTER, wav, out, "--config", configuration], inidir=folder)
    cpus = sorted(os.sched_getaffinity(0))[:processors]
    cmd = ["taskset", "-c", ",".join(map(str, cpus))] + cmd
    return run_command(cmd, timeout=600)


def seam_figures(wav, configuration, folder, segmented, single):
    r = run_command([WINE, SEAM_TABLE, FILTER, wav, configuration, folder, segmented, single], timeout=600)
    if r.status != 0:
        return None, r.output
    line = [x for x in r.output.splitlines() if x.startswith("seams ")]
    if not line:
        return None, r.output
    return {k: float(v) for k, v in (item.split("=") for item in line[-1].split()[1:])}, r.output


def judge(signal, coding, wav, table):
    case = f"{signal}, {coding}"
    configuration = CODINGS[coding]
    stem = os.path.join(TMP, f"{signal}-{coding.replace(' ', '')}")
    # A settings folder of its own: the signals are judged side by side, and
    # flthost stores each configuration it is given in its folder's file.
    folder = f"{stem}-ini"
    os.makedirs(folder, exist_ok=True)
    first = None
    for n in PROCESSORS:
        out = f"{stem}-{n}.mp3"
        r = encode(wav, out, configuration, folder, n)
        if r.status != 0:
            fail(case, f"flthost encode on {n} processors ended {r.status}: {r.output[-300:]}")
            return
        data = open(out, "rb").read()
        if first is None:
            first = data
            for problem in tool_problems(out, SECONDS):
                fail(case, problem)
        elif data != first:
            fail(case, f"{n} processors give {len(data)} bytes unlike one processor's {len(first)}")
        if n != PROCESSORS[0]:
            os.remove(out)
    f, output = seam_figures(wav, configuration, folder, f"{stem}-table.mp3", f"{stem}-single.mp3")
    if f is None:
        fail(case, f"seam_table: {output[-300:]}")
        return
    if open(f"{stem}-table.mp3", "rb").read() != first:
        fail(case, "the module's save from seam_table differs from flthost's")
    if f["differ"] != 1:
        fail(case, "the save was not coded in segments")
    if f["samples_single"] != f["samples_segmented"]:
        fail(case, f"decoded length {f['samples_segmented']:.0f}, one instance's {f['samples_single']:.0f}")
    if not f["delay"] == f["lag_across_single"] == f["lag_across_segmented"]:
        fail(case, f"delay {f['delay']:.0f}; across the second join one instance {f['lag_across_single']:.0f}, "
                   f"segments {f['lag_across_segmented']:.0f}")
    if f["seam_frames"] == 0:
        fail(case, "no frame next to a join was judged")
    if f["delta_seam"] <= -0.15:
        fail(case, f"the joins cost {-f['delta_seam']:.3f} dB on average")
    if f["worst_seam"] <= min(f["worst_rest"], 0.0) - 1.0:
        fail(case, f"a frame next to a join is {-f['worst_seam']:.2f} dB worse than one instance's; "
                   f"elsewhere at worst {-f['worst_rest']:.2f} dB")
    table.append(f"{signal:<11} {coding:<8} {f['seam_frames']:5.0f} {f['snr_seam']:9.2f} {f['snr_rest']:9.2f} "
                 f"{f['delta_seam']:+9.3f} {f['delta_rest']:+9.3f} {f['worst_seam']:+10.2f} {f['worst_rest']:+10.2f}")
    for path in (f"{stem}-{PROCESSORS[0]}.mp3", f"{stem}-table.mp3", f"{stem}-single.mp3"):
        os.remove(path)


def judge_signal(signal):
    wav = os.path.join(TMP, f"{signal}.wav")
    SIGNALS[signal](wav, SECONDS)
    table = []
    for coding in CODINGS:
        judge(signal, coding, wav, table)
    os.remove(wav)
    return table


def main():
    for tool in ("sox", "espeak-ng", "mp3val", "ffprobe", "ffmpeg", "mpg123", "taskset"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed")
            return 1
    if not os.path.exists(SEAM_TABLE):
        print("ZEB_SEAM_TABLE does not name seam_table.exe")
        return 1
    PROCESSORS[:] = [n for n in PROCESSORS if n <= len(os.sched_getaffinity(0))]
    os.makedirs(TMP, exist_ok=True)
    # The signals side by side; each one's saves in turn.
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        tables = list(pool.map(judge_signal, SIGNALS))
    print(f"{SECONDS} s of each signal on {PROCESSORS} processors")
    print(f"{'signal':<11} {'coding':<8} {'seams':>5} {'SNR seam':>9} {'SNR rest':>9} {'d seam':>9} {'d rest':>9} "
          f"{'worst seam':>10} {'worst rest':>10}")
    for table in tables:
        for row in table:
            print(row)
    return report(failures, f"long recordings judged on 1 to {max(PROCESSORS)} processors: {len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main())
