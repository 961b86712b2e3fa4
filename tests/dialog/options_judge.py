#!/usr/bin/env python3
"""The options dialog's key, judged by what it encodes.

For each stored configuration the real dialog is opened with its key through
flthost and accepted with OK; it must hand the same key back. The file saved
with that key must then be what the dialog showed, as ffprobe reads it:
sample rate, channels and, at constant bitrate, the bitrate.
"""
import concurrent.futures
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from flthost import FILTER, flthost  # noqa: E402

TMP = os.environ["ZEB_TEST_TMP"]

# name, configuration, source channels, expected (rate, channels, bitrate or None for VBR)
CASES = [
    ("CBR 192 kbit/s stereo", "44100,2,16000,0,70,192000,0,1,1,0,1,0,0,0,0,0,44100,2", 2, (44100, 2, 192000)),
    ("mono conversion at 22050 Hz", "44100,2,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1", 2, (22050, 1, 32000)),
    ("8000 Hz output", "44100,2,4000,0,70,24000,0,1,1,0,1,0,0,0,0,0,8000,2", 2, (8000, 2, 24000)),
    ("mono source", "44100,1,15000,0,70,64000,0,0,0,1,1,0,0,0,0,0,44100,1", 1, (44100, 1, 64000)),
    ("VBR 50", "44100,2,17000,1,50,128000,0,1,1,0,1,0,0,0,0,0,44100,2", 2, (44100, 2, None)),
]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run_case(key, case, sources):
    """Returns a failure text, or None."""
    name, config, channels, expected = case
    # A settings folder per case, so that the cases can run side by side.
    folder = os.path.join(TMP, f"settings{key}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "dovadu3.ini"), "w", newline="") as f:
        f.write("[Configurations]\r\n")
        for number, other in enumerate(CASES, start=1):
            f.write(f"Key{number}={other[1]}\r\n")
    status, out = flthost("options", FILTER, "--key", str(key), "--channels", str(channels),
                          inidir=windows_path(folder), answer="ok", host_timeout=60)
    if status != 0 or f"settings key: {key}\n" not in out:
        return f"{name}: dialog with key {key}, OK: expected the same key, got status {status}:\n{out}"
    mp3 = os.path.join(TMP, f"case{key}.mp3")
    status, out = flthost("encode", FILTER, windows_path(sources[channels]), windows_path(mp3), "--key", str(key),
                          inidir=windows_path(folder), host_timeout=60)
    if status != 0:
        return f"{name}: encode with key {key} failed, status {status}:\n{out}"
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels,bit_rate",
                            "-of", "json", mp3], capture_output=True, text=True, check=True)
    stream = json.loads(probe.stdout)["streams"][0]
    got = (int(stream["sample_rate"]), int(stream["channels"]),
           int(stream["bit_rate"]) if expected[2] is not None else None)
    if got != expected:
        return f"{name}: key {key} ({config}): expected rate, channels, bitrate {expected}, got {got}"
    print(f"ok: {name}: {got}")
    return None


def main():
    os.makedirs(TMP, exist_ok=True)
    sources = {}
    for channels in (1, 2):
        sources[channels] = os.path.join(TMP, f"tone{channels}.wav")
        subprocess.run(["sox", "-R", "-n", "-r", "44100", "-c", str(channels), "-b", "16", sources[channels],
                        "synth", "2", "sine", "440"], check=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        results = list(pool.map(lambda item: run_case(item[0], item[1], sources), enumerate(CASES, start=1)))
    failures = [r for r in results if r is not None]
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
