#!/usr/bin/env python3
"""Saves through the real module (flthost encode) at every supported rate,
mono and stereo, constant and variable bitrate, 16-bit and float input, with
and without a tag, and lets Debian's tools judge the files: mp3val (no
problem, VBRI counts included), ffprobe (duration, ID3v1 fields), eyeD3 (the
same tag). Each file is decoded again with our own import and compared with
its input. Then the tag-only update (flthost retag) and a refused save."""

import array
import concurrent.futures
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from flthost import FILTER, flthost  # noqa: E402

TMP = os.environ.get("ZEB_TEST_TMP", "/tmp/export_judge")

RATES = [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]
SECONDS = 2.0
TONES = (440.0, 660.0)  # left, right: a swapped pair of channels shows

TAG = {
    "title": "A title of exactly thirty ch.!",
    "artist": "Someone",
    "album": "An Album",
    "year": "2001",
    "comment": "Twenty-eight characters....",
    "track": "7",
    "genre": "Rock",
}

failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")


def run(args, timeout=120):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, errors="replace")


def samples_per_frame(rate):
    return 1152 if rate >= 32000 else 576


def configuration(rate, channels, vbr):
    bandwidth = min(rate // 2, 15500)
    if vbr:
        return f"{rate},{channels},{bandwidth},1,70,0,0,1,1,0,1,0,0,0,0,0,{rate},{channels}"
    bitrate = 128000 if rate >= 32000 else 64000 if rate >= 16000 else 32000
    return f"{rate},{channels},{bandwidth},0,70,{bitrate},0,1,1,0,1,0,0,0,0,0,{rate},{channels}"


def make_input(path, rate, channels, bits):
    encoding = ["-e", "floating-point", "-b", "32"] if bits == 32 else ["-b", "16"]
    tones = [f"sine {TONES[c]}" for c in range(channels)]
    synth = ["synth", str(SECONDS)]
    for t in tones:
        synth += t.split()
    # Half scale keeps the tones clear of clipping through the codec.
    r = run(["sox", "-n", "-r", str(rate), "-c", str(channels), *encoding, path, *synth, "vol", "0.5"])
    if r.returncode != 0:
        raise RuntimeError(f"sox: {r.stderr}")


def read_wav16(path):
    with wave.open(path) as w:
        return w.getnchannels(), w.getframerate(), array.array("h", w.readframes(w.getnframes()))


def zero_crossings(samples, channels, channel, start, count):
    n = 0
    previous = samples[start * channels + channel]
    for i in range(start + 1, start + count):
        value = samples[i * channels + channel]
        if (previous < 0) != (value < 0):
            n += 1
        previous = value
    return n


def correlation(a, b, channels, channel, start, count, lag):
    s = sa = sb = 0.0
    for i in range(start, start + count):
        x = a[i * channels + channel]
        y = b[(i + lag) * channels + channel]
        s += x * y
        sa += x * x
        sb += y * y
    return s / math.sqrt(sa * sb) if sa > 0 and sb > 0 else 0.0


def check_decoded(case, wav_in, wav_out, rate, channels, vbr):
    """Our import gives the input back: same rate and channels, the tones in
    their channels, at least the input's length; with VBR sample-aligned."""
    ref = run(["sox", wav_in, "-b", "16", "-e", "signed-integer", wav_in + ".16.wav"])
    if ref.returncode != 0:
        fail(case, f"sox could not convert the input: {ref.stderr}")
        return
    c_in, r_in, pcm_in = read_wav16(wav_in + ".16.wav")
    c_out, r_out, pcm_out = read_wav16(wav_out)
    if (c_out, r_out) != (channels, rate):
        fail(case, f"decoded format: expected {rate} Hz x {channels}, got {r_out} Hz x {c_out}")
        return
    frames_in = len(pcm_in) // c_in
    frames_out = len(pcm_out) // c_out
    spf = samples_per_frame(rate)
    if not frames_in <= frames_out <= frames_in + 3 * spf + 2000:
        fail(case, f"decoded length: expected {frames_in} to {frames_in + 3 * spf + 2000} samples, got {frames_out}")
    start, count = frames_in // 4, min(frames_in // 2, 4000)
    for ch in range(channels):
        want = zero_crossings(pcm_in, c_in, ch, start, count)
        got = zero_crossings(pcm_out, c_out, ch, start, count) if frames_out >= start + count else 0
        if abs(got - want) > 2 + want // 50:
            fail(case, f"channel {ch}: expected about {want} zero crossings, got {got}")
    if vbr:
        # The header frame's delay lines decoded and input up sample for sample.
        lags = {lag: correlation(pcm_in, pcm_out, channels, 0, start, count, lag) for lag in range(-3, 4)}
        best = max(lags, key=lags.get)
        if best != 0 or lags[0] < 0.9:
            fail(case, f"alignment: expected best lag 0 with correlation > 0.9, got lag {best} ({lags[best]:.3f}), "
                       f"lag 0 {lags[0]:.3f}")


def check_mp3val(case, path, vbr, tagged):
    r = run(["mp3val", path])
    problems = [line for line in r.stdout.splitlines()
                if (line.startswith("WARNING") or line.startswith("PROBLEM") or line.startswith("ERROR"))
                and "No supported tags" not in line]
    if problems:
        fail(case, "mp3val: " + "; ".join(problems))
    info = " ".join(line for line in r.stdout.splitlines() if line.startswith("INFO"))
    if vbr and "VBRI" not in info:
        fail(case, f"mp3val does not see the VBRI header: {info}")
    if tagged and "ID3v1" not in info:
        fail(case, f"mp3val does not see the tag block: {info}")


def ffprobe(path):
    r = run(["ffprobe", "-v", "error", "-show_entries", "format=duration:format_tags", "-of", "json", path])
    return json.loads(r.stdout or "{}").get("format", {})


def check_ffprobe(case, path, rate, tagged):
    fmt = ffprobe(path)
    duration = float(fmt.get("duration", "nan"))
    spf = samples_per_frame(rate)
    # Frames x samples per frame: the engine's delay, the padded last frame and
    # (VBR) the header frame make it up to four frames longer than the input.
    low, high = SECONDS - 0.01, SECONDS + 4 * spf / rate + 0.01
    if not low <= duration <= high:
        fail(case, f"ffprobe duration: expected {low:.3f} to {high:.3f} s, got {duration}")
    tags = fmt.get("tags", {})
    if not tagged:
        if tags:
            fail(case, f"ffprobe finds tags in an untagged file: {tags}")
        return
    expected = {"title": TAG["title"], "artist": TAG["artist"], "album": TAG["album"], "date": TAG["year"],
                "comment": TAG["comment"], "track": TAG["track"], "genre": TAG["genre"]}
    for key, want in expected.items():
        if tags.get(key) != want:
            fail(case, f"ffprobe tag {key}: expected {want!r}, got {tags.get(key)!r}")


def check_eyed3(case, path, expected):
    r = run(["eyeD3", "--no-color", "-1", path])
    out = r.stdout
    lines = out.splitlines()

    def value(label):
        for line in lines:
            for part in line.split("\t"):
                if part.startswith(label + ": "):
                    return part[len(label) + 2:].strip()
        return None

    got = {"title": value("title"), "artist": value("artist"), "album": value("album"),
           "year": value("release date") or value("recording date"), "track": value("track")}
    genre = value("genre") or ""
    got["genre"] = genre.split(" (id")[0] if genre else None
    comment = None
    for i, line in enumerate(lines):
        if line.startswith("Comment:") and i + 1 < len(lines):
            comment = lines[i + 1].strip()
    got["comment"] = comment
    for key, want in expected.items():
        if (got.get(key) or "") != want:
            fail(case, f"eyeD3 {key}: expected {want!r}, got {got.get(key)!r}")


def check_vbri_bytes(case, path, tagged):
    data = open(path, "rb").read()
    if data[36:40] != b"VBRI":
        fail(case, f"no VBRI at offset 36: {data[36:40]!r}")
        return
    (byte_count,) = struct.unpack(">I", data[46:50])
    want = len(data) - (128 if tagged else 0)
    if byte_count != want:
        fail(case, f"VBRI bytes: expected {want} (file of {len(data)}), got {byte_count}")


def tag_options():
    return ["--title", TAG["title"], "--artist", TAG["artist"], "--album", TAG["album"], "--year", TAG["year"],
            "--comment", TAG["comment"], "--track", TAG["track"], "--genre", TAG["genre"]]


def save_case(rate_index, rate, channels, vbr):
    bits = 32 if (rate_index + channels + vbr) % 2 else 16
    tagged = (rate_index + vbr) % 2 == 0
    name = f"{rate}-{channels}ch-{'vbr' if vbr else 'cbr'}-{bits}bit-{'tag' if tagged else 'notag'}"
    folder = os.path.join(TMP, name)
    os.makedirs(folder, exist_ok=True)
    wav_in = os.path.join(folder, "in.wav")
    mp3 = os.path.join(folder, "out.mp3")
    wav_out = os.path.join(folder, "back.wav")
    make_input(wav_in, rate, channels, bits)
    args = ["encode", FILTER, wav_in, mp3, "--config", configuration(rate, channels, vbr)]
    r = flthost(*(args + (tag_options() if tagged else [])), inidir=folder, answer="ok", host_timeout=60)
    if r.status != 0 or not os.path.exists(mp3):
        fail(name, f"flthost encode exit {r.status}: {r.output[-800:]}")
        return
    if "resampled" in r.output or "converted" in r.output:
        fail(name, f"the host was asked to convert: {r.output}")
    check_mp3val(name, mp3, vbr, tagged)
    check_ffprobe(name, mp3, rate, tagged)
    if tagged:
        check_eyed3(name, mp3, TAG)
    if vbr:
        check_vbri_bytes(name, mp3, tagged)
    d = flthost("decode", FILTER, mp3, wav_out, inidir=folder, answer="ok", host_timeout=60)
    if d.status != 0:
        fail(name, f"flthost decode exit {d.status}: {d.output[-400:]}")
        return
    check_decoded(name, wav_in, wav_out, rate, channels, vbr)


def retag_cases():
    folder = os.path.join(TMP, "retag")
    os.makedirs(folder, exist_ok=True)
    wav_in = os.path.join(folder, "in.wav")
    make_input(wav_in, 44100, 2, 16)
    for tagged_before in (True, False):
        case = f"retag {'tagged' if tagged_before else 'untagged'} file"
        mp3 = os.path.join(folder, f"{'tagged' if tagged_before else 'untagged'}.mp3")
        args = ["encode", FILTER, wav_in, mp3, "--config", configuration(44100, 2, True)]
        r = flthost(*(args + (tag_options() if tagged_before else [])), inidir=folder, answer="ok", host_timeout=60)
        if r.status != 0:
            fail(case, f"encode exit {r.status}: {r.output[-300:]}")
            continue
        before = open(mp3, "rb").read()
        audio = before[:-128] if tagged_before else before
        r = flthost("retag", FILTER, mp3, "--album", "Replaced", inidir=folder, answer="ok", host_timeout=60)
        if r.status != 0:
            fail(case, f"retag exit {r.status}: {r.output[-300:]}")
            continue
        after = open(mp3, "rb").read()
        if len(after) != len(audio) + 128 or after[:len(audio)] != audio:
            fail(case, f"audio not kept: {len(before)} bytes before, {len(after)} after")
        check_mp3val(case, mp3, True, True)
        check_vbri_bytes(case, mp3, True)
        check_eyed3(case, mp3, {"title": "", "artist": "", "album": "Replaced", "genre": "Other", "track": ""})
        tags = ffprobe(mp3).get("tags", {})
        if tags.get("album") != "Replaced" or tags.get("genre") != "Other" or tags.get("title"):
            fail(case, f"ffprobe after retag: expected album 'Replaced', genre 'Other', no title, got {tags}")
        # An update that sends nothing leaves the file as it is.
        r = flthost("retag", FILTER, mp3, inidir=folder, answer="ok", host_timeout=60)
        if r.status != 0 or open(mp3, "rb").read() != after:
            fail(case, f"retag without tag options changed the file (exit {r.status})")


def refused_case():
    case = "VBR at 8000 Hz"
    folder = os.path.join(TMP, "refused")
    os.makedirs(folder, exist_ok=True)
    wav_in = os.path.join(folder, "in.wav")
    make_input(wav_in, 8000, 1, 16)
    mp3 = os.path.join(folder, "existing.mp3")
    with open(mp3, "wb") as f:
        f.write(b"an existing file")
    r = flthost("encode", FILTER, wav_in, mp3, "--config", configuration(8000, 1, True), inidir=folder, answer="ok",
                host_timeout=60)
    if r.status == 0:
        fail(case, "the save was not refused")
    want = ('caption "Error 7" text "mp3EncSetConfiguration Failed.  The format being saved is not compatible '
            'with the chosen options.  Try some different encoding options."')
    if want not in r.output:
        fail(case, f"message box: expected {want}, got {r.output}")
    if open(mp3, "rb").read() != b"an existing file":
        fail(case, "the existing file was changed")


def main():
    for tool in ("sox", "mp3val", "ffprobe", "eyeD3"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed")
            return 1
    os.makedirs(TMP, exist_ok=True)
    saves = [(i, rate, channels, vbr) for i, rate in enumerate(RATES) for channels in (1, 2) for vbr in (0, 1)
             if not (vbr and rate < 16000)]
    workers = max(2, min(6, os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        jobs = [pool.submit(save_case, *s) for s in saves]
        jobs += [pool.submit(retag_cases), pool.submit(refused_case)]
        for job in jobs:
            job.result()
    for f in failures:
        print("FAIL", f)
    print(f"{len(saves)} saves, retag and refusal judged: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
