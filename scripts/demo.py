#!/usr/bin/env python3
"""The main job's round trip: a generated sound saved through the real module
as constant- and variable-bitrate MP3 with a tag, then reopened, its tag read
back and decoded, every check printed as PASS or FAIL. Exits 1 on a failure.

Runs out/flthost.exe with out/zebmpeg.flt under wine (scripts/wine-run.sh);
scratch files go to build/demo."""
import array
import json
import math
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "common"))
# The main job's outputs; ZEB_FLTHOST and ZEB_FILTER may name other builds.
from flthost import FILTER, FLTHOST, field, flthost  # noqa: E402

WORK = os.path.join(ROOT, "build", "demo")
# Every run: the demo's own settings folder, every dialog answered, a watchdog.
HOST = dict(inidir=os.path.join(WORK, "settings"), answer="ok", host_timeout=120, timeout=None)

RATE = 44100
CHANNELS = 2
SECONDS = 5
FRAME_SAMPLES = 1152
BYTES_PER_FRAME = CHANNELS * 2  # 16-bit samples

TAG = {
    "title": "Demo Sweep",
    "artist": "Demo Artist",
    "album": "Demo Album",
    "year": "2026",
    "comment": "Round trip of the demo",
    "track": "3",
    "genre": "Electronic",
}
# Chunk ids under which the tag fields come back, in the order the filter delivers them.
CHUNKS = [("WAVE", "DISP", "title"), ("INFO", "IART", "artist"), ("INFO", "INAM", "album"),
          ("INFO", "ICMT", "comment"), ("INFO", "ICRD", "year"), ("INFO", "ISBJ", "track"),
          ("INFO", "IGNR", "genre")]

SAVES = [
    # name, configuration string, variable bitrate
    ("cbr", "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2", False),
    ("vbr", "44100,2,15500,1,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2", True),
]

failures = []


def check(name, ok, detail=""):
    print("%s %s%s" % ("PASS" if ok else "FAIL", name, (": " + detail) if detail else ""), flush=True)
    if not ok:
        failures.append(name)
    return ok




def show_failure(output):
    for line in output.splitlines():
        if line.startswith("flthost:") or line.startswith("window:"):
            print("     " + line)


def read_wav_pcm(path):
    """Interleaved 16-bit samples and the format of a plain PCM WAV."""
    with open(path, "rb") as f:
        b = f.read()
    at, fmt, data = 12, None, b""
    while at + 8 <= len(b):
        cid, size = b[at:at + 4], int.from_bytes(b[at + 4:at + 8], "little")
        if cid == b"fmt ":
            fmt = (int.from_bytes(b[at + 10:at + 12], "little"), int.from_bytes(b[at + 12:at + 16], "little"),
                   int.from_bytes(b[at + 22:at + 24], "little"))
        elif cid == b"data":
            data = b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    samples = array.array("h")
    samples.frombytes(data[:len(data) // 2 * 2])
    if sys.byteorder == "big":
        samples.byteswap()
    return fmt, samples


def mono(samples, channels):
    return [sum(samples[i:i + channels]) / channels for i in range(0, len(samples) - channels + 1, channels)]


def correlation_at(a, b, lag, start, length):
    """Normalised correlation of a[start:] with b[start + lag:]."""
    sab = saa = sbb = 0.0
    for i in range(start, start + length):
        x, y = a[i], b[i + lag]
        sab += x * y
        saa += x * x
        sbb += y * y
    return sab / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else 0.0


def best_alignment(source, decoded, max_lag):
    """Lag of the decoded audio behind the source and the correlation there:
    a coarse search on every 16th sample, then a fine one around its best."""
    step = 16
    a, b = source[::step], decoded[::step]
    length = min(len(a) - 1, len(b) - max_lag // step - 1, RATE // step)
    start = len(a) // 4 if len(a) // 4 + length < len(a) else 0
    if length <= 0:
        return 0, 0.0
    coarse = max(range(0, max_lag // step + 1), key=lambda lag: correlation_at(a, b, lag, start, length))
    fine_length = min(RATE // 4, len(source) - start * step - 1, len(decoded) - start * step - max_lag - step - 1)
    if fine_length <= 0:
        return coarse * step, correlation_at(a, b, coarse, start, length)
    candidates = range(max(0, coarse * step - step), coarse * step + step + 1)
    lag = max(candidates, key=lambda l: correlation_at(source, decoded, l, start * step, fine_length))
    return lag, correlation_at(source, decoded, lag, start * step, fine_length)


def ffprobe(path):
    done = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                           "-show_entries", "format_tags", "-of", "json", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        return None
    return json.loads(done.stdout.decode("utf-8", "replace"))


def round_trip(name, configuration, vbr, source_wav, source):
    mp3 = os.path.join(WORK, name + ".mp3")
    back = os.path.join(WORK, name + "-decoded.wav")
    tag_args = []
    for key, value in TAG.items():
        tag_args += ["--" + key, value]
    status, out = flthost("encode", FILTER, source_wav, mp3, "--config", configuration, *tag_args, **HOST)
    saved = status == 0 and os.path.exists(mp3) and os.path.getsize(mp3) > 0
    if not check("%s save" % name, saved, "%s bytes" % (os.path.getsize(mp3) if os.path.exists(mp3) else "no")):
        show_failure(out)
        return
    consumed = field(out, "bytes consumed")
    check("%s save consumed all the audio" % name, consumed == "%d of %d" % (len(source) * 2, len(source) * 2),
          "%s bytes" % consumed)

    judged = subprocess.run(["mpg123", "-q", "-t", mp3], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    complaints = [l for l in judged.stdout.decode("latin-1").splitlines() if l.strip()]
    check("%s mpg123 reads the file" % name, judged.returncode == 0 and not complaints,
          "; ".join(complaints[:3]) or "clean")
    probe = ffprobe(mp3)
    streams = (probe or {}).get("streams", [{}])
    stream = streams[0] if streams else {}
    check("%s format (ffprobe)" % name,
          stream.get("codec_name") == "mp3" and stream.get("sample_rate") == str(RATE) and stream.get("channels") == CHANNELS,
          "%s %s Hz %s channels" % (stream.get("codec_name"), stream.get("sample_rate"), stream.get("channels")))
    with open(mp3, "rb") as f:
        head = f.read(64)
    check("%s %s" % (name, "VBRI header at offset 36" if vbr else "no VBRI header"),
          (head[36:40] == b"VBRI") == vbr, repr(head[36:40]))
    if vbr:
        judged = subprocess.run(["mp3val", mp3], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        problems = [l for l in judged.stdout.decode("latin-1").splitlines() if l.startswith(("WARNING", "PROBLEM"))]
        check("%s mp3val finds the VBRI header consistent" % name, not problems, "; ".join(problems[:3]) or "clean")

    status, out = flthost("probe", FILTER, mp3, **HOST)
    check("%s probe" % name, field(out, "understands") == "1", "understands %s" % field(out, "understands"))

    status, out = flthost("tags", FILTER, mp3, **HOST)
    got = re.findall(r'^chunk \d+: list "(\w+)" id "(\w+)" size \d+ second 0 fourth 1 (?:format 1 )?text "(.*)"$',
                     out, re.M)
    expected = [(lst, cid, TAG[key]) for lst, cid, key in CHUNKS]
    check("%s tag fields back" % name, status == 0 and got == expected,
          "got %s" % (", ".join("%s=%s" % (c, t) for _, c, t in got) or "none"))
    tags = {k.lower(): v for k, v in ((probe or {}).get("format", {}).get("tags", {}) or {}).items()}
    check("%s tag read by ffprobe" % name,
          tags.get("title") == TAG["title"] and tags.get("artist") == TAG["artist"] and tags.get("album") == TAG["album"],
          "title %r artist %r album %r" % (tags.get("title"), tags.get("artist"), tags.get("album")))

    status, out = flthost("decode", FILTER, mp3, back, **HOST)
    if not check("%s decode" % name, status == 0 and os.path.exists(back), "status %d" % status):
        show_failure(out)
        return
    fmt, decoded = read_wav_pcm(back)
    check("%s decoded format" % name, fmt == (CHANNELS, RATE, 16), "channels, rate, bits %s" % (fmt,))
    estimated = int(field(out, "estimated length") or -1)
    delivered = int(field(out, "delivered length") or -1)
    frame_bytes = FRAME_SAMPLES * BYTES_PER_FRAME
    if vbr:
        check("%s length exact" % name, delivered == estimated,
              "estimated %d, delivered %d bytes" % (estimated, delivered))
    else:
        check("%s length within a frame" % name, abs(delivered - estimated) <= frame_bytes,
              "estimated %d, delivered %d bytes (a frame is %d)" % (estimated, delivered, frame_bytes))
    # The decoded audio holds the whole source plus encoder delay and end padding, each under a frame.
    extra = delivered - len(source) * 2
    check("%s decoded length covers the source" % name, 0 <= extra < 2 * frame_bytes,
          "%d bytes more than the %d of the source" % (extra, len(source) * 2))
    lag, corr = best_alignment(mono(source, CHANNELS), mono(decoded, CHANNELS), 2 * FRAME_SAMPLES)
    check("%s decoded audio correlates with the source" % name, corr > 0.95,
          "correlation %.4f at a delay of %d samples" % (corr, lag))


def main():
    print("demo: round trip through %s" % os.path.relpath(FILTER, ROOT), flush=True)
    for path in (FLTHOST, FILTER):
        if not check("built %s" % os.path.relpath(path, ROOT), os.path.exists(path)):
            return 1
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "settings"))
    source_wav = os.path.join(WORK, "source.wav")
    # Two sweeps, one per channel: no two stretches alike, so the alignment is unambiguous.
    made = subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", str(CHANNELS), "-b", "16", source_wav, "synth",
                           str(SECONDS), "sine", "200-2000", "sine", "300-3000", "vol", "0.5"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if not check("sound generated", made.returncode == 0, "%d s, %d Hz, %d channels" % (SECONDS, RATE, CHANNELS)):
        return 1
    _, source = read_wav_pcm(source_wav)

    status, out = flthost("info", FILTER, **HOST)
    check("capability query", status == 0 and field(out, "capabilities") == "0x967",
          "%s, result %s" % (field(out, "short name"), field(out, "result")))
    for name, configuration, vbr in SAVES:
        round_trip(name, configuration, vbr, source_wav, source)

    print()
    if failures:
        print("demo: %d check(s) failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    print("demo: every check passed; files in %s" % os.path.relpath(WORK, ROOT))
    return 0


if __name__ == "__main__":
    sys.exit(main())
