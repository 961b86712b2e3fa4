#!/usr/bin/env python3
"""The mutation soak over files other encoders made: Debian's lame (CBR with
its Info tag, VBR and ABR with Xing and LAME tags, an ID3v2 tag with a
picture, ID3v1 and v2 together) and ffmpeg (its own Xing/Info and ID3v2.4),
from signals sox makes (Debian's sox writes no MP3). The files are made here, then the soak program runs over them and its
own seeds under wine with a short budget of its own."""
import os
import random
import shutil
import subprocess
import sys

WINE = os.environ.get("ZEB_WINE", "")
BUILD = os.environ.get("ZEB_BUILD_DIR", "")
FILTER = os.environ.get("ZEB_FILTER", "")
TMP = os.environ.get("ZEB_TEST_TMP", "/tmp/robustness_soak_tools")
SOAK = os.path.join(BUILD, "tests", "robustness", "robustness_soak_test.exe")
SECONDS = os.environ.get("ZEB_SOAK_TOOLS_SECONDS", "20")


def run(*cmd):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(cmd), done.stdout.decode("latin-1")))


def make_seeds(folder):
    wav = os.path.join(TMP, "tone.wav")
    mono = os.path.join(TMP, "voice.wav")
    picture = os.path.join(TMP, "cover.png")
    # -R: sox's noise repeats from run to run, so the case numbers do too.
    run("sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1.2", "sine", "300-3000", "sine", "440")
    run("sox", "-R", "-n", "-r", "22050", "-c", "1", "-b", "16", mono, "synth", "1", "pinknoise", "vol", "0.3")
    with open(picture, "wb") as f:  # a picture-sized body: the tag only has to be big; fixed, so cases repeat
        f.write(b"\x89PNG\r\n\x1a\n" + random.Random(7).randbytes(40000))
    out = lambda name: os.path.join(folder, name)
    run("lame", "--quiet", "-b", "128", wav, out("lame-cbr-info.mp3"))
    run("lame", "--quiet", "-V", "4", wav, out("lame-vbr-xing.mp3"))
    run("lame", "--quiet", "--abr", "96", mono, out("lame-abr-mono.mp3"))
    run("lame", "--quiet", "-V", "2", "--add-id3v2", "--ti", picture, "--tt", "Tool title", "--ta", "Tool artist",
        wav, out("lame-id3v2-picture.mp3"))
    run("lame", "--quiet", "-b", "64", "--add-id3v2", "--tt", "Both tags", "--tn", "4", "--tg", "Rock", mono,
        out("lame-id3v1-and-v2.mp3"))
    run("ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-q:a", "5", "-metadata",
        "title=ffmpeg title", out("ffmpeg-vbr-id3v24.mp3"))
    run("ffmpeg", "-loglevel", "error", "-y", "-i", mono, "-c:a", "libmp3lame", "-b:a", "48k", out("ffmpeg-cbr.mp3"))


def main():
    for need in (WINE, BUILD, FILTER):
        if not need:
            sys.exit("ZEB_WINE, ZEB_BUILD_DIR and ZEB_FILTER must be set")
    shutil.rmtree(TMP, ignore_errors=True)
    folder = os.path.join(TMP, "seeds")
    os.makedirs(folder)
    make_seeds(folder)
    env = dict(os.environ, ZEB_SOAK_SEED_DIR=folder, ZEB_SOAK_SECONDS=SECONDS, ZEB_SOAK_SEED="0x70015EED",
               ZEB_TEST_TMP=os.path.join(TMP, "soak"))
    done = subprocess.run([WINE, SOAK], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    output = done.stdout.decode("latin-1").replace("\r", "")
    print(output)
    sys.exit(0 if done.returncode == 0 else "the soak over the tools' files failed (exit %d)" % done.returncode)


if __name__ == "__main__":
    main()
