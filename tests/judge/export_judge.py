#!/usr/bin/env python3
"""Saves through the real module (flthost encode) at every supported rate,
mono and stereo, constant and variable bitrate, 16-bit and float input, with
and without a tag, and lets Debian's tools judge the files: mp3val (no
problem, VBRI counts included), ffprobe (duration, ID3v1 fields), eyeD3 (the
same tag). Each file is decoded again with our own import and compared with
its input. Then the tag-only update (flthost retag), a refused save, saves
over existing files on a small file system that fills (as root), a save
killed midway and saved again, and a 10-minute VBR save of a dense recording
whose table of contents is read back here and checked against its frames
(with ZEB_LONG_SAVES=1 also a 7-hour one)."""

import array
import concurrent.futures
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from flthost import FILTER, command, flthost, write_silent_wav  # noqa: E402
from judging import report  # noqa: E402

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
    r = run(["sox", "-R", "-n", "-r", str(rate), "-c", str(channels), *encoding, path, *synth, "vol", "0.5"])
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
    ref = run(["sox", "-R", wav_in, "-b", "16", "-e", "signed-integer", wav_in + ".16.wav"])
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


# ---- an independent reader of what a save writes: frames and the VBRI table

BITRATES_MPEG1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
BITRATES_MPEG2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
RATE_TABLE = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frame_length(header):
    """Bytes of the Layer III frame whose 4-byte header this is, or 0."""
    b1, b2 = header[1], header[2]
    if header[0] != 0xFF or b1 & 0xE0 != 0xE0 or (b1 >> 1) & 3 != 1:
        return 0
    version = (b1 >> 3) & 3
    bitrate_index, rate_index, padding = b2 >> 4, (b2 >> 2) & 3, (b2 >> 1) & 1
    if version == 1 or bitrate_index in (0, 15) or rate_index == 3:
        return 0
    rate = RATE_TABLE[version][rate_index]
    if version == 3:
        return 144000 * BITRATES_MPEG1[bitrate_index] // rate + padding
    return 72000 * BITRATES_MPEG2[bitrate_index] // rate + padding


def walk_frames(data, end):
    """Offsets of the frames back to back from 0 up to end."""
    offsets, at = [], 0
    while at + 4 <= end:
        n = frame_length(data[at:at + 4])
        if n == 0 or at + n > end:
            break
        offsets.append(at)
        at += n
    return offsets, at


def read_vbri(data):
    """The VBRI fields and, per the format's rule, the offset a reader takes
    for entry k (frame k x frames-per-entry): scale x the sum of entries 1..k."""
    if data[36:40] != b"VBRI":
        return None
    version, delay, quality, byte_count, frames, entries, scale, entry_size, per_entry = struct.unpack(
        ">HHHIIHHHH", data[40:62])
    toc = struct.unpack(f">{entries}H", data[62:62 + 2 * entries])
    points, total = [0], 0
    for e in toc:
        total += e
        points.append(total * scale)
    return {"bytes": byte_count, "frames": frames, "entries": entries, "scale": scale, "entry size": entry_size,
            "frames per entry": per_entry, "points": points}


def check_seek_table(case, path, tagged):
    """The VBRI counts against the walked frames, and a seek by the table at
    10, 50 and 90 % (and at every entry) within one scale step before the
    frame it names. Returns the header's fields."""
    data = open(path, "rb").read()
    end = len(data) - (128 if tagged else 0)
    offsets, walked_end = walk_frames(data, end)
    if walked_end != end:
        fail(case, f"frames end at {walked_end}, the audio at {end}")
    vbri = read_vbri(data)
    if vbri is None:
        fail(case, "no VBRI header")
        return None
    if vbri["bytes"] != end or vbri["frames"] != len(offsets):
        fail(case, f"VBRI counts: expected {end} bytes in {len(offsets)} frames, got {vbri['bytes']} in "
                   f"{vbri['frames']}")
    f, scale, points = vbri["frames per entry"], vbri["scale"], vbri["points"]
    if f == 0 or scale == 0 or vbri["entry size"] != 2:
        fail(case, f"table fields: frames per entry {f}, scale {scale}, entry size {vbri['entry size']}")
        return vbri
    if (len(offsets) - 1) // f != vbri["entries"]:
        fail(case, f"entries: expected {(len(offsets) - 1) // f} of {f} frames, got {vbri['entries']}")
    for percent in (10, 50, 90):
        k = min(len(offsets) * percent // 100 // f, len(points) - 1)
        true = offsets[k * f]
        if not true - scale < points[k] <= true:
            fail(case, f"seek to {percent} %: entry {k} of scale {scale} lands at {points[k]}, frame {k * f} "
                       f"starts at {true}")
    wrong = [k for k in range(len(points)) if k * f < len(offsets)
             and not offsets[k * f] - scale < points[k] <= offsets[k * f]]
    if wrong:
        fail(case, f"{len(wrong)} of {len(points)} entries land off their frame, the first entry {wrong[0]}")
    return vbri


def decoded_samples(path):
    """Samples per channel mpg123 decodes from the whole file."""
    r = subprocess.run(["mpg123", "-q", "-s", path], capture_output=True, timeout=300)
    return len(r.stdout), r.returncode


def long_vbr_case(name, seconds, rate, channels, wav_args):
    """A VBR save of a dense recording at the best quality: its spans pass
    16 bits, so the table needs a scale; judged by mp3val, ffprobe, mpg123
    and the reader above."""
    folder = os.path.join(TMP, name)
    os.makedirs(folder, exist_ok=True)
    wav_in, mp3 = os.path.join(folder, "in.wav"), os.path.join(folder, "out.mp3")
    r = run(["sox", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", wav_in, "synth", str(seconds),
             *wav_args], timeout=600)
    if r.returncode != 0:
        fail(name, f"sox: {r.stderr}")
        return
    config = f"{rate},{channels},{rate // 2},1,100,0,0,1,1,0,1,0,0,0,0,0,{rate},{channels}"
    e = flthost("encode", FILTER, wav_in, mp3, "--config", config, inidir=folder, answer="ok",
                timeout=seconds + 120, host_timeout=seconds + 60)
    os.remove(wav_in)
    if e.status != 0:
        fail(name, f"flthost encode exit {e.status}: {e.output[-500:]}")
        return
    vbri = check_seek_table(name, mp3, False)
    if vbri is not None and vbri["scale"] < 2:
        fail(name, f"expected spans past 16 bits and a scale of 2 or more, got scale {vbri['scale']}")
    check_mp3val(name, mp3, True, False)
    duration = float(ffprobe(mp3).get("duration", "nan"))
    if not seconds <= duration <= seconds + 0.2:
        fail(name, f"ffprobe duration: expected {seconds} s to {seconds + 0.2}, got {duration}")
    size, status = decoded_samples(mp3)
    samples = size // (2 * channels)
    if status != 0 or not seconds * rate <= samples <= seconds * rate + 4 * samples_per_frame(rate):
        fail(name, f"mpg123 decodes {samples} samples (exit {status}), expected {seconds * rate} and a few frames")
    os.remove(mp3)


def dense_save_case():
    # Independent noise in each channel leaves joint stereo nothing to gain:
    # about 250 kbit/s, spans of 128 frames near 100 000 bytes.
    long_vbr_case("dense 10 minutes", 600, 44100, 2, ["whitenoise", "whitenoise", "vol", "0.3"])


def very_long_save_case():
    long_vbr_case("dense 7 hours", 7 * 3600, 22050, 1, ["pinknoise", "vol", "0.9"])


# ---- saves that fail: the file they would replace stays as it was

def folder_files(folder):
    return sorted(os.listdir(folder))


class SmallDisk:
    """A tmpfs of size bytes mounted on folder for the length of a with block (root only)."""

    def __init__(self, folder, size):
        self.folder, self.size = folder, size

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        r = run(["mount", "-t", "tmpfs", "-o", f"size={self.size}", "tmpfs", self.folder])
        if r.returncode != 0:
            raise OSError(r.stderr.strip())
        return self

    def __exit__(self, *exc):
        # A file wine still holds would keep it busy: then it goes once released.
        if run(["umount", self.folder]).returncode != 0:
            run(["umount", "-l", self.folder])


def full_disk_cases():
    if os.geteuid() != 0:
        print("skipped: saves onto a full disk need root to mount a small file system")
        return
    folder = os.path.join(TMP, "full-disk")
    source = os.path.join(TMP, "full-disk-input")
    os.makedirs(source, exist_ok=True)
    wav = os.path.join(source, "in.wav")
    make_long_input(wav, 44100, 2, 120)
    old_save = os.path.join(source, "old.mp3")
    r = flthost("encode", FILTER, wav, old_save, "--config", configuration(44100, 2, False), inidir=source,
                answer="ok", host_timeout=120)
    if r.status != 0:
        fail("full disk", f"the old file could not be made: {r.output[-300:]}")
        return
    old = open(old_save, "rb").read()[:1200000]
    short_wav = os.path.join(source, "short.wav")
    make_long_input(short_wav, 44100, 2, 60)
    # A save of 120 s is coded in segments, whose last frames reach the file
    # only at the close, which has no result to give: the box is then the
    # failure's only word. One of 60 s is coded by one instance and fills
    # the disk while the host writes, which must hear of it.
    for case, input_wav, vbr, tagged in (
            ("full disk, CBR over a file, one instance", short_wav, False, False),
            ("full disk, CBR over a file", wav, False, False), ("full disk, VBR over a file", wav, True, False),
            ("full disk, tagged VBR over a file", wav, True, True)):
        try:
            with SmallDisk(folder, 2 * 1024 * 1024):
                song = os.path.join(folder, "song.mp3")
                with open(song, "wb") as f:
                    f.write(old)
                args = ["encode", FILTER, input_wav, song, "--config", configuration(44100, 2, vbr)]
                r = flthost(*(args + (tag_options() if tagged else [])), inidir=source, answer="ok", host_timeout=120)
                if r.status == 0 and input_wav == short_wav:
                    fail(case, "the save reported success on a full disk")
                if 'caption "Error Writing MP3 File"' not in r.output:
                    fail(case, f"no Error Writing MP3 File box: {r.output[-400:]}")
                if open(song, "rb").read() != old:
                    fail(case, "the old file changed")
                if folder_files(folder) != ["song.mp3"]:
                    fail(case, f"files left: {folder_files(folder)}")
        except OSError as e:
            print(f"skipped: cannot mount a small file system: {e}")
            return
    case = "full disk, a new name"
    with SmallDisk(folder, 2 * 1024 * 1024):
        filler = os.path.join(folder, "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        r = flthost("encode", FILTER, wav, os.path.join(folder, "new.mp3"), "--config",
                    configuration(44100, 2, True), inidir=source, answer="ok", host_timeout=120)
        if r.status == 0 or 'caption "Error Writing MP3 File"' not in r.output:
            fail(case, f"expected a failed save with its box, got exit {r.status}: {r.output[-300:]}")
        if folder_files(folder) != ["filler"]:
            fail(case, f"files left: {folder_files(folder)}")


def make_long_input(path, rate, channels, seconds):
    r = run(["sox", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path, "synth", str(seconds), "pinknoise",
             "vol", "0.5"], timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"sox: {r.stderr}")


def killed_save_case():
    """flthost killed in the middle of a save over a file: the file keeps its
    bytes; the next save of that name takes over what the dead one left."""
    case = "save killed midway"
    folder = os.path.join(TMP, "killed")
    os.makedirs(folder, exist_ok=True)
    song = os.path.join(folder, "song.mp3")
    old = b"the old song" * 1000
    with open(song, "wb") as f:
        f.write(old)
    long_wav = os.path.join(folder, "long.wav")
    write_silent_wav(long_wav, 44100, 2, 44100 * 3600)
    temporary = song + ".~zeb.tmp"
    host = subprocess.Popen(command(["encode", FILTER, long_wav, song, "--config", configuration(44100, 2, True)],
                                    inidir=folder, answer="ok"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and host.poll() is None:
        if os.path.exists(temporary) and os.path.getsize(temporary) > 200000:
            break
        time.sleep(0.05)
    midway = host.poll() is None
    host.send_signal(signal.SIGKILL)
    host.wait()
    if not midway:
        fail(case, "the save ended before it could be killed midway")
        return
    if open(song, "rb").read() != old:
        fail(case, "the old file changed")
    if not os.path.exists(temporary):
        fail(case, "no temporary of the killed save to take over (the test proves nothing)")
    short_wav = os.path.join(folder, "short.wav")
    make_input(short_wav, 44100, 2, 16)
    r = flthost("encode", FILTER, short_wav, song, "--config", configuration(44100, 2, True), inidir=folder,
                answer="ok", host_timeout=60)
    if r.status != 0:
        fail(case, f"the second save failed (exit {r.status}): {r.output[-300:]}")
    data = open(song, "rb").read()
    if data[36:40] != b"VBRI":
        fail(case, "the second save is not in place")
    left = [n for n in folder_files(folder) if n.startswith("song.mp3.")]
    if left:
        fail(case, f"left behind: {left}")


def main():
    for tool in ("sox", "mp3val", "ffprobe", "eyeD3", "mpg123"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed")
            return 1
    os.makedirs(TMP, exist_ok=True)
    saves = [(i, rate, channels, vbr) for i, rate in enumerate(RATES) for channels in (1, 2) for vbr in (0, 1)
             if not (vbr and rate < 16000)]
    workers = max(2, min(6, os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        jobs = [pool.submit(save_case, *s) for s in saves]
        jobs += [pool.submit(retag_cases), pool.submit(refused_case), pool.submit(dense_save_case),
                 pool.submit(killed_save_case)]
        if os.environ.get("ZEB_LONG_SAVES") == "1":
            jobs.append(pool.submit(very_long_save_case))
        for job in jobs:
            job.result()
    # Alone: its mounts must not meet another case's files.
    full_disk_cases()
    return report(failures, f"{len(saves)} saves, retag, refusal, long, killed and failing saves judged: "
                            f"{len(failures)} failures")


if __name__ == "__main__":
    sys.exit(main())
