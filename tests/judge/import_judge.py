#!/usr/bin/env python3
"""Opening MP3 files judged from outside: files made by Debian's lame and sox
are decoded through the built module with flthost under wine, and the PCM is
compared with Debian's mpg123; lengths, options texts, settings and tag chunks
are checked against what the files hold."""
import array
import configparser
import os
import random
import struct
import sys

try:
    import mutagen.apev2
except ImportError:  # a Python of its own, beside Debian's packages
    sys.path.append("/usr/lib/python3/dist-packages")
    import mutagen.apev2

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from flthost import FILTER, flthost  # noqa: E402
from judging import check, run, run_cases  # noqa: E402

TMP = os.environ["ZEB_TEST_TMP"]
INIDIR = os.path.join(TMP, "ini")
# The most junk before the first frame, behind the leading tags (docs/import.md).
LEADING_JUNK_MAX = 1 << 20


def make_wav(name, rate, channels, seconds):
    path = os.path.join(TMP, name + ".wav")
    # Two tones and a little noise, so every frame carries signal; both channels differ.
    run(["sox", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path, "synth", str(seconds),
         "sine", "330", "sine", "495", "vol", "0.5"])
    return path


def lame(name, wav, *options):
    path = os.path.join(TMP, name + ".mp3")
    result = run(["lame", "--quiet", *options, wav, path])
    assert result.returncode == 0, result.stderr
    return path


def decode(mp3, block=None):
    """flthost decode: its printed report as a dict, and the delivered PCM."""
    out = mp3 + (f".{block}" if block else "") + ".wav"
    if os.path.exists(out):
        os.remove(out)
    args = ["decode", FILTER, mp3, out] + (["--block", str(block)] if block is not None else [])
    result = flthost(*args, inidir=INIDIR)
    report = {"status": result.status, "chunks": []}
    for line in result.output.splitlines():
        if line.startswith("chunk "):
            report["chunks"].append(line.split(": ", 1)[1])
        elif ": " in line and not line.startswith("chunks: "):
            key, value = line.split(": ", 1)
            report[key] = value
    pcm = None
    if os.path.exists(out):
        with open(out, "rb") as f:
            pcm = f.read()[44:]
    return report, pcm


def mpg123_pcm(mp3):
    # The x86-64 synthesis rounds exactly as the module's engine build does;
    # the default (AVX) one differs by one step in a few hundred samples. The
    # engine searches for the next frame without limit; mpg123 gives up after
    # 1024 bytes unless told the same.
    return run(["mpg123", "-q", "--cpu", "x86-64", "--resync-limit", "-1", "-s", mp3]).stdout


def max_difference(a, b):
    x, y = array.array("h", a), array.array("h", b)
    return max((abs(p - q) for p, q in zip(x, y)), default=0)


def configuration(key):
    parser = configparser.RawConfigParser()
    parser.optionxform = str
    parser.read(os.path.join(INIDIR, "dovadu3.ini"), encoding="latin-1")
    return parser.get("Configurations", f"Key{key}", fallback="")


def has_xing(mp3):
    head = open(mp3, "rb").read(64)
    return b"Info" in head or b"Xing" in head


def id3v2_tag(body_bytes):
    """An ID3v2.3 tag holding one PRIV frame of body_bytes bytes."""
    frame = b"PRIV" + struct.pack(">I", body_bytes) + b"\0\0" + b"judge\0" + bytes(body_bytes - 6)
    size = len(frame)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + frame


def samples_per_frame(rate):
    return 1152 if rate >= 32000 else 576


KBPS = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
        2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frame_offsets(data):
    """Offsets of the Layer III frames that stand back to back from the start."""
    offsets, at = [], 0
    while at + 4 <= len(data) and data[at] == 0xFF and (data[at + 1] & 0xE0) == 0xE0:
        version = (data[at + 1] >> 3) & 3
        index, rate_index, padding = data[at + 2] >> 4, (data[at + 2] >> 2) & 3, (data[at + 2] >> 1) & 1
        if version == 1 or index in (0, 15) or rate_index == 3:
            break
        rate = RATES[version][rate_index]
        length = KBPS[1 if version == 3 else 2][index] * 1000 // 8 * samples_per_frame(rate) // rate + padding
        offsets.append(at)
        at += length
    return offsets + [at]


def first_frames(data, count):
    return data[:frame_offsets(data)[count]]


def write(name, data):
    path = os.path.join(TMP, name + ".mp3")
    with open(path, "wb") as f:
        f.write(data)
    return path


def compare_with_mpg123(name, mp3, report, pcm):
    """PCM and length as Debian's mpg123 gives them; a file it gives nothing
    for is refused by the probe and the open alike."""
    reference = mpg123_pcm(mp3)
    probe = flthost("probe", FILTER, mp3, inidir=INIDIR).output.strip()
    if not reference:
        check(probe.endswith("0") and pcm is None, name + ": refused like mpg123, which gives nothing", "probe 0",
              f"{probe}, {None if pcm is None else len(pcm)} bytes")
        return
    check(probe.endswith("1"), name + ": probe", "1", probe)
    check(pcm == reference, name + ": PCM equals mpg123's", len(reference),
          None if pcm is None else f"{len(pcm)} bytes, largest difference {max_difference(pcm, reference)}")
    check(pcm is not None and report.get("estimated length") == str(len(pcm)), name + ": estimate is the length",
          None if pcm is None else len(pcm), report.get("estimated length"))


# ---------------------------------------------------------------- cases

def every_rate_and_channel_count():
    """Delivered PCM equals mpg123's, with and without lame's Info frame; a
    bare CBR stream's length is within one frame of the estimate."""
    for rate in (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000):
        for channels in (1, 2):
            kbps = 32 if rate < 16000 else 64 if rate < 32000 else 128
            wav = make_wav(f"rate{rate}_{channels}", rate, channels, 1.5)
            mode = ["-m", "m"] if channels == 1 else ["-m", "j"]
            for variant, extra in (("info", []), ("bare", ["-t"])):
                name = f"{rate} Hz {channels} ch {kbps} kbit/s {variant}"
                mp3 = lame(f"rate{rate}_{channels}_{variant}", wav, "-b", str(kbps), *mode, *extra)
                report, pcm = decode(mp3)
                if pcm is None:
                    check(False, name + ": decode", "a WAV", report)
                    continue
                check(report["sample rate"] == str(rate), name + ": rate", rate, report["sample rate"])
                check(report["channels"] == str(channels), name + ": channels", channels, report["channels"])
                reference = mpg123_pcm(mp3)
                check(pcm == reference, name + ": PCM equals mpg123's", len(reference),
                      f"{len(pcm)} bytes, largest difference {max_difference(pcm, reference)}")
                estimate = int(report["estimated length"])
                if variant == "bare":
                    frame = samples_per_frame(rate) * channels * 2
                    check(abs(len(pcm) - estimate) <= frame, name + ": delivered within one frame of the estimate",
                          estimate, len(pcm))
                elif has_xing(mp3):
                    check(estimate == len(pcm), name + ": the Info frame count gives the delivered length", estimate,
                          len(pcm))


def lame_vbr_crc_and_bitrates():
    wav = make_wav("various", 44100, 2, 2)
    cases = [
        ("VBR -V 2", ["-V", "2"]),
        ("VBR -V 7 mono", ["-V", "7", "-m", "m"]),
        ("ABR 96", ["--abr", "96"]),
        ("CBR 32", ["-b", "32"]),
        ("CBR 192 with CRC", ["-b", "192", "-p"]),
        ("CBR 320", ["-b", "320"]),
    ]
    for name, options in cases:
        mp3 = lame("various_" + name.replace(" ", "_"), wav, *options)
        report, pcm = decode(mp3)
        reference = mpg123_pcm(mp3)
        check(pcm == reference, name + ": PCM equals mpg123's", len(reference),
              None if pcm is None else f"{len(pcm)} bytes, largest difference {max_difference(pcm, reference)}")
        if has_xing(mp3) and pcm is not None:
            check(report.get("estimated length") == str(len(pcm)), name + ": the Xing frame count gives the length",
                  len(pcm), report.get("estimated length"))
        if "-p" in options:
            fields = configuration(report.get("options key", "0")).split(",")
            check(len(fields) == 18 and fields[10] == "1", name + ": derived settings carry the CRC", "Crc 1", fields)


def options_texts():
    wav = make_wav("texts", 44100, 2, 1)
    mono = make_wav("texts_mono", 22050, 1, 1)
    cases = [
        ("stereo 128", lame("text_s", wav, "-b", "128", "-m", "s", "-t"), '"MPEG Layer-3, 128 Kbps\\n(Stereo)"'),
        ("dual channel 160", lame("text_d", wav, "-b", "160", "-m", "d", "-t"),
         '"MPEG Layer-3, 160 Kbps\\n(Dual Channel)"'),
        ("mono 48", lame("text_m", mono, "-b", "48", "-m", "m", "-t"), '"MPEG Layer-3, 48 Kbps\\n(Mono)"'),
    ]
    for name, mp3, expected in cases:
        report, _ = decode(mp3)
        got = report.get("options text", "").rsplit(" (key", 1)[0]
        check(got == expected, name + ": options text", expected, got)


def tags():
    wav = make_wav("tags", 44100, 1, 1)
    base = ["-b", "64", "--id3v1-only"]
    full = lame("tag_full", wav, *base, "--tt", "Title", "--ta", "Artist", "--tl", "Album", "--ty", "2001",
                "--tc", "Comment", "--tn", "3", "--tg", "Rock")
    no_track = lame("tag_notrack", wav, *base, "--tt", "Song", "--tc", "A comment of exactly thirty ch")
    genre_255 = lame("tag_255", wav, *base, "--tt", "Song")
    disp = 'list "WAVE" id "DISP" size {} second 0 fourth 1 format 1 text "{}"'
    info = 'list "INFO" id "{}" size {} second 0 fourth 1 text "{}"'
    cases = [
        ("every field, track 3, genre Rock", full, [
            disp.format(10, "Title"), info.format("IART", 7, "Artist"), info.format("INAM", 6, "Album"),
            info.format("ICMT", 8, "Comment"), info.format("ICRD", 5, "2001"), info.format("ISBJ", 2, "3"),
            info.format("IGNR", 5, "Rock")]),
        ("30-character comment, no track, no genre", no_track, [
            disp.format(9, "Song"), info.format("ICMT", 31, "A comment of exactly thirty ch"),
            info.format("IGNR", 8, "Unknown")]),
        ("title only, genre 255", genre_255, [disp.format(9, "Song"), info.format("IGNR", 8, "Unknown")]),
        ("no tag", lame("tag_none", wav, "-b", "64"), []),
    ]
    for name, mp3, expected in cases:
        with open(mp3, "rb") as f:
            f.seek(-128, 2)
            has_tag = f.read(3) == b"TAG"
        check(has_tag == bool(expected), name + ": lame wrote the tag block as meant", bool(expected), has_tag)
        result = flthost("tags", FILTER, mp3, inidir=INIDIR)
        got = [line.split(": ", 1)[1] for line in result.output.splitlines()
               if line.startswith("chunk ")]
        check(got == expected, name + ": chunks", expected, got)
        report, pcm = decode(mp3)
        reference = mpg123_pcm(mp3)
        check(pcm == reference, name + ": PCM of a tagged file equals mpg123's", len(reference),
              None if pcm is None else len(pcm))


def refused_files():
    stream = open(lame("refused_src", make_wav("refused", 44100, 2, 1), "-b", "128", "-t"), "rb").read()
    files = {
        "empty file": b"",
        "more junk before the first frame than a file may have": b"\x20" * (LEADING_JUNK_MAX + 1) + stream,
        "text": b"not an mp3 file\n" * 1000,
    }
    # Noise holds frame syncs by chance: free-format headers by the dozen in a
    # megabyte, a header behind a header now and then. None is a stream.
    randoms = random.Random(5)
    for i in range(2):
        files[f"random bytes {i}"] = bytes(randoms.getrandbits(8) for _ in range(1200000))
    for noise in ("pinknoise", "whitenoise", "brownnoise"):
        wav = os.path.join(TMP, f"refused_{noise}.wav")
        run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "30", noise])
        files[f"a WAV file of {noise}"] = open(wav, "rb").read()
    for name, data in files.items():
        path = os.path.join(TMP, "refused_" + name.replace(" ", "_") + ".mp3")
        with open(path, "wb") as f:
            f.write(data)
        result = flthost("probe", FILTER, path, inidir=INIDIR)
        check(result.output.strip().endswith("0"), name + ": probe", "0", result.output.strip())
        report, pcm = decode(path)
        check(pcm is None, name + ": open", "refused", report.get("estimated length"))


def short_streams():
    """Streams of fewer frames than the opening scan takes: 1, 2 and 7 frames
    at several rates, with and without a tag block behind them, and a lone
    Info frame or one with a frame behind it; each as mpg123 decodes it."""
    for rate, channels, kbps in ((44100, 2, 128), (48000, 1, 64), (32000, 2, 96), (22050, 2, 64), (16000, 1, 32),
                                 (11025, 1, 16), (8000, 1, 8)):
        mode = ["-m", "m"] if channels == 1 else ["-m", "j"]
        stream = open(lame(f"short{rate}", make_wav(f"short{rate}", rate, channels, 0.5), "-b", str(kbps), *mode,
                           "-t"), "rb").read()
        for count in (1, 2, 7):
            for tagged in (False, True):
                name = f"{count} frames at {rate} Hz {channels} ch" + (" with a tag block" if tagged else "")
                data = first_frames(stream, count) + (b"TAG" + b"Short".ljust(125, b"\0") if tagged else b"")
                mp3 = write(f"short{rate}_{count}_{int(tagged)}", data)
                compare_with_mpg123(name, mp3, *decode(mp3))
    # lame's smallest files: the Info frame and the few frames its delay and padding take.
    info = open(lame("short_info", make_wav("short_info", 44100, 2, 0.001), "-b", "128"), "rb").read()
    check(info[36:40] == b"Info", "lame wrote an Info frame", b"Info", info[36:40])
    for name, data in (("lame's shortest file", info), ("an Info frame and one frame", first_frames(info, 2)),
                       ("an Info frame alone", first_frames(info, 1))):
        mp3 = write("short_" + name.replace(" ", "_").replace("'", ""), data)
        compare_with_mpg123(name, mp3, *decode(mp3))


def junk_before_the_first_frame():
    """Junk between the ID3v2 tag and the first frame: the options text names
    the mode of the frame the stream starts with, and a VBRI header behind
    the junk is read."""
    mono = open(lame("junk_mono", make_wav("junk_mono", 22050, 1, 1), "-b", "48", "-m", "m", "-t"), "rb").read()
    stereo = open(lame("junk_stereo", make_wav("junk_stereo", 44100, 2, 1), "-b", "128", "-m", "s", "-t"), "rb").read()
    false_sync = b"\xff\xfb\x90\x00" + bytes(700)  # a stereo header that no header follows
    cases = [
        ("zeros before a mono stream", bytes(1200), mono, '"MPEG Layer-3, 48 Kbps\\n(Mono)"'),
        ("a false stereo sync before a mono stream", false_sync, mono, '"MPEG Layer-3, 48 Kbps\\n(Mono)"'),
        ("text before a stereo stream", b"\xc0junk" * 100, stereo, '"MPEG Layer-3, 128 Kbps\\n(Stereo)"'),
    ]
    for name, junk, stream, expected in cases:
        mp3 = write("junk_" + name.replace(" ", "_"), id3v2_tag(300) + junk + stream)
        report, pcm = decode(mp3)
        text = report.get("options text", "").rsplit(" (key", 1)[0]
        check(text == expected, name + ": options text", expected, text)
        reference = mpg123_pcm(mp3)
        check(pcm == reference, name + ": PCM equals mpg123's", len(reference), None if pcm is None else len(pcm))
    wav = make_wav("junk_vbri", 44100, 1, 2)
    saved = os.path.join(TMP, "junk_vbri_save.mp3")
    flthost("encode", FILTER, wav, saved, "--config", "44100,1,22050,1,55,0,0,1,1,0,0,0,0,0,0,0,44100,1",
            inidir=INIDIR)
    data = open(saved, "rb").read()
    delay, quality = struct.unpack(">hh", data[42:46])
    frames = struct.unpack(">I", data[50:54])[0]
    report, pcm = decode(write("junk_vbri", id3v2_tag(100) + bytes(777) + data))
    expected = (frames * 1152 - delay) * 2
    check(pcm is not None and len(pcm) == expected, "a VBRI header behind junk: delivered M x S - delay", expected,
          None if pcm is None else len(pcm))
    text = report.get("options text", "")
    check(text.startswith(f'"MPEG Layer-3, VBR({quality}), ~') and text.endswith('\\n(Mono)" (key ' +
                                                                                  report.get("options key", "") + ")"),
          "a VBRI header behind junk: options text", f"VBR({quality}) ... (Mono)", text)


def vbri_headers_that_contradict_the_file():
    """A VBRI header whose counts the file contradicts is ignored: no delay is
    dropped (the PCM is mpg123's whole decode) and the length is estimated as
    for the file without it. A consistent one still drops its delay."""
    wav = make_wav("false_vbri", 22050, 1, 3)
    saved = os.path.join(TMP, "false_vbri_save.mp3")
    flthost("encode", FILTER, wav, saved, "--config", "22050,1,11025,1,60,0,0,1,1,0,0,0,0,0,0,0,22050,1",
            inidir=INIDIR)
    data = bytearray(open(saved, "rb").read())
    frames = struct.unpack(">I", data[50:54])[0]
    eighteen = bytes(first_frames(bytes(data), 18))
    claims = bytearray(data)
    claims[50:54] = struct.pack(">I", 8506)
    claims[46:50] = struct.pack(">I", 8506 * 150)
    cases = [
        ("a header of all frames over the first 18", eighteen),
        ("a header claiming 8506 frames", bytes(claims)),
    ]
    for name, contents in cases:
        mp3 = write("false_vbri_" + name.replace(" ", "_"), contents)
        report, pcm = decode(mp3)
        reference = mpg123_pcm(mp3)
        check(pcm == reference, name + ": PCM is mpg123's, no delay dropped", len(reference),
              None if pcm is None else len(pcm))
        blanked = bytearray(contents)
        blanked[36:40] = b"XXXX"
        without, _ = decode(write("false_vbri_blank_" + name.replace(" ", "_"), bytes(blanked)))
        check(report.get("estimated length") == without.get("estimated length"),
              name + ": estimated as without the header", without.get("estimated length"),
              report.get("estimated length"))
        text = report.get("options text", "")
        check("VBR(" not in text, name + ": constant-bitrate options text", "no VBR(...)", text)
    report, pcm = decode(saved)
    delay = struct.unpack(">h", data[42:44])[0]
    expected = (frames * 576 - delay) * 2
    check(report.get("estimated length") == str(expected) and pcm is not None and len(pcm) == expected,
          "the consistent save: M x S - delay", expected,
          (report.get("estimated length"), None if pcm is None else len(pcm)))


def damaged_streams():
    """A damaged stretch is resynchronised past; the PCM around it is mpg123's."""
    source = open(lame("damage_src", make_wav("damage", 44100, 2, 3), "-b", "128", "-t"), "rb").read()
    middle = len(source) // 2
    noise = bytes((i * 7919 + 13) % 251 for i in range(3000))
    cases = {
        "noise in the middle": source[:middle] + noise + source[middle + 3000:],
        "cut inside the last frame": source[:-200],
        "junk after the last frame": source + bytes(5000),
    }
    for name, data in cases.items():
        path = os.path.join(TMP, "damaged_" + name.replace(" ", "_") + ".mp3")
        with open(path, "wb") as f:
            f.write(data)
        report, pcm = decode(path)
        reference = mpg123_pcm(path)
        if pcm is None:
            check(False, name + ": decoded", "a WAV", report)
            continue
        head = (middle // 418 - 2) * 4608
        check(pcm[:head] == reference[:head], name + ": PCM before the damage equals mpg123's", head,
              max_difference(pcm[:head], reference[:head]))
        tail = 20 * 4608
        check(max_difference(pcm[-tail:], reference[-tail:]) <= 1, name + ": PCM at the end equals mpg123's "
              "(one step allowed: frames lost in the stretch shift the synthesis phase)", "<= 1",
              max_difference(pcm[-tail:], reference[-tail:]))
        check(abs(len(pcm) - len(reference)) <= 4 * 4608, name + ": length close to mpg123's", len(reference),
              len(pcm))


def vbri_from_our_encoder():
    """A VBR save by the module itself: the delivered length is M x S - delay
    and the PCM is mpg123's after the delay (mpg123 ignores the VBRI delay)."""
    for rate, channels in ((44100, 2), (48000, 1), (22050, 2), (16000, 1)):
        name = f"VBRI {rate} Hz {channels} ch"
        wav = make_wav(f"vbri{rate}_{channels}", rate, channels, 2)
        mp3 = os.path.join(TMP, f"vbri{rate}_{channels}.mp3")
        config = f"{rate},{channels},{rate // 2},1,60,0,0,1,1,0,0,0,0,0,0,0,{rate},{channels}"
        result = flthost("encode", FILTER, wav, mp3, "--config", config, inidir=INIDIR)
        if result.status != 0:
            check(False, name + ": our encoder saved the file", 0, result.output)
            continue
        data = open(mp3, "rb").read()
        check(data[36:40] == b"VBRI", name + ": VBRI tag at offset 36", b"VBRI", data[36:40])
        delay, quality = struct.unpack(">hh", data[42:46])
        frames = struct.unpack(">I", data[50:54])[0]
        report, pcm = decode(mp3)
        expected = (frames * samples_per_frame(rate) - delay) * channels * 2
        check(report.get("estimated length") == str(expected), name + ": estimate", expected,
              report.get("estimated length"))
        check(pcm is not None and len(pcm) == expected, name + ": delivered M x S - delay", expected,
              None if pcm is None else len(pcm))
        reference = mpg123_pcm(mp3)[delay * channels * 2:]
        check(pcm == reference, name + ": PCM equals mpg123's after the delay", len(reference),
              None if pcm is None else f"{len(pcm)} bytes, largest difference {max_difference(pcm, reference)}")
        text = report.get("options text", "")
        check(text.startswith(f'"MPEG Layer-3, VBR({quality}), ~'), name + ": options text", f"VBR({quality})",
              text)
        fields = configuration(report.get("options key", "0")).split(",")
        check(fields[3:5] == ["1", str(quality)], name + ": derived settings are VBR with the header's quality",
              ["1", str(quality)], fields[3:5])


def leading_tags():
    """ID3v2 tags ahead of the first frame, from lame, from ffmpeg and made by
    hand larger than the engine's buffer: stepped over by the probe and the
    open; the PCM is mpg123's and the Xing count gives the length."""
    wav = make_wav("id3v2", 44100, 2, 2)
    plain = lame("id3v2_plain", wav, "-b", "160")
    cases = [("lame --add-id3v2", lame("id3v2_lame", wav, "-b", "160", "--add-id3v2", "--tt", "Title"))]
    ffmpeg = os.path.join(TMP, "id3v2_ffmpeg.mp3")
    run(["ffmpeg", "-v", "quiet", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=T",
         ffmpeg])
    cases.append(("ffmpeg", ffmpeg))
    for body in (30000, 9000):
        path = os.path.join(TMP, f"id3v2_{body}.mp3")
        with open(path, "wb") as f:
            f.write(id3v2_tag(body) + id3v2_tag(100) + open(plain, "rb").read())
        cases.append((f"two tags, the first of {body} bytes", path))
    for name, mp3 in cases:
        check(open(mp3, "rb").read(3) == b"ID3", name + ": the file begins with an ID3v2 tag", b"ID3",
              open(mp3, "rb").read(3))
        result = flthost("probe", FILTER, mp3, inidir=INIDIR)
        check(result.output.strip().endswith("1"), name + ": probe", "1", result.output.strip())
        report, pcm = decode(mp3)
        reference = mpg123_pcm(mp3)
        check(pcm == reference, name + ": PCM equals mpg123's", len(reference),
              None if pcm is None else f"{len(pcm)} bytes, largest difference {max_difference(pcm, reference)}")
        check(pcm is not None and report.get("estimated length") == str(len(pcm)), name + ": estimate",
              None if pcm is None else len(pcm), report.get("estimated length"))


def host_block_sizes():
    mp3 = lame("blocks", make_wav("blocks", 44100, 2, 2), "-b", "128")
    _, reference = decode(mp3)
    for block in (0, 28679, 50003, 100000, 131072, 200000):
        report, pcm = decode(mp3, block)
        check(pcm == reference, f"host block size {block} ({report.get('block size')}): same PCM",
              len(reference or b""), None if pcm is None else len(pcm))


# ------------------------------------------------ layout of real files

def ffmpeg_pcm(mp3):
    return run(["ffmpeg", "-v", "quiet", "-i", mp3, "-f", "s16le", "-"]).stdout


def shown_title(report):
    for chunk in report["chunks"]:
        if ' id "DISP" ' in chunk:
            return chunk.split(' text "', 1)[1][:-1]
    return ""


def leading_junk():
    """Junk before lame's CBR and VBR files, around the bound: the probe and
    the open agree, and what opens delivers mpg123's PCM of the file without
    the junk, with its estimate."""
    wav = make_wav("junk_bound", 44100, 2, 2)
    for kind, options in (("CBR", ["-b", "128"]), ("VBR", ["-V", "4"])):
        stream = open(lame(f"junk_bound_{kind}", wav, *options), "rb").read()
        bare_mp3 = write(f"junk_bound_{kind}_bare", stream)
        bare, _ = decode(bare_mp3)
        reference = mpg123_pcm(bare_mp3)
        for junk in (0, 8192, 20000, 65537, 131072, LEADING_JUNK_MAX, LEADING_JUNK_MAX + 1):
            name = f"{kind} behind {junk} bytes of text"
            mp3 = write(f"junk_bound_{kind}_{junk}", (b"Lorem ipsum dolor sit amet.\n" * (junk // 28 + 1))[:junk] + stream)
            probe = flthost("probe", FILTER, mp3, inidir=INIDIR).output.strip()
            report, pcm = decode(mp3)
            accepted = junk <= LEADING_JUNK_MAX
            check(probe.endswith("1" if accepted else "0"), name + ": probe", int(accepted), probe)
            check((pcm is not None) == accepted, name + ": open", accepted, pcm is not None)
            if accepted and pcm is not None:
                check(pcm == reference, name + ": PCM equals mpg123's of the file without the junk", len(reference),
                      f"{len(pcm)} bytes")
                check(report.get("estimated length") == bare.get("estimated length"), name + ": estimate",
                      bare.get("estimated length"), report.get("estimated length"))


def id3v2_frames(tag):
    """(offset, length) of each frame of a 2.3 tag, from its header on."""
    frames, at = [], 10
    while at + 10 <= len(tag) and tag[at:at + 4].isalnum():
        length = 10 + struct.unpack(">I", tag[at + 4:at + 8])[0]
        frames.append((at, length))
        at += length
    return frames


def wrong_tag_sizes():
    """ID3v2 tags (written by mutagen) whose size field is wrong: 0, too small
    by one frame, too large by 100 bytes, past the end of the file. What FFmpeg
    plays, the filter opens: mpg123's PCM of the audio, the estimate of the
    file with a right tag; FFmpeg's length agrees. A tag alone still opens
    nothing."""
    import mutagen.id3
    wav = make_wav("tag_sizes", 44100, 2, 2)
    for kind, options in (("CBR", ["-b", "128"]), ("VBR", ["-V", "4"])):
        mp3 = lame(f"tag_sizes_{kind}", wav, *options)
        audio = open(mp3, "rb").read()
        tagged = write(f"tag_sizes_{kind}_right", audio)
        tags = mutagen.id3.ID3()
        tags.add(mutagen.id3.TIT2(encoding=3, text="A title"))
        tags.add(mutagen.id3.TPE1(encoding=3, text="An artist"))
        tags.add(mutagen.id3.TALB(encoding=3, text="An album"))
        tags.add(mutagen.id3.COMM(encoding=3, lang="eng", desc="", text="A comment"))
        tags.save(tagged, v2_version=3)
        data = open(tagged, "rb").read()
        size = sum(b << (7 * (3 - i)) for i, b in enumerate(data[6:10]))
        tag, rest = data[:10 + size], data[10 + size:]
        frames = id3v2_frames(tag)
        real_end = frames[-1][0] + frames[-1][1]
        right, right_pcm = decode(tagged)
        reference = mpg123_pcm(mp3)
        check(right_pcm == reference, kind + ": behind a right tag, mpg123's PCM", len(reference),
              None if right_pcm is None else len(right_pcm))
        for name, declared in (("size 0", 0), ("too small by one frame", frames[-1][0] - 10),
                               ("too large by 100 bytes", real_end - 10 + 100), ("past the end", 0x0FFFFFFF)):
            name = f"{kind}, an ID3v2 size {name}"
            head = tag[:6] + bytes((declared >> shift) & 0x7F for shift in (21, 14, 7, 0)) + tag[10:]
            damaged = write("tag_sizes_damaged", head + rest)
            probe = flthost("probe", FILTER, damaged, inidir=INIDIR).output.strip()
            report, pcm = decode(damaged)
            check(probe.endswith("1"), name + ": probe", 1, probe)
            check(pcm == reference, name + ": PCM equals mpg123's of the audio", len(reference),
                  None if pcm is None else len(pcm))
            check(report.get("estimated length") == right.get("estimated length"), name + ": estimate",
                  right.get("estimated length"), report.get("estimated length"))
            played = len(ffmpeg_pcm(damaged))
            check(played == 0 or pcm is not None, name + ": what FFmpeg plays opens", f"{played} bytes",
                  None if pcm is None else len(pcm))
            alone = write("tag_sizes_alone", head)
            report, pcm = decode(alone)
            check(pcm is None, name + ", the tag alone: refused", None, report.get("estimated length"))


def lyrics3v1(text):
    return b"LYRICSBEGIN" + text + b"LYRICSEND"


def lyrics3v2(text):
    fields = b"IND0000211LYR" + b"%05d" % len(text) + text
    return b"LYRICSBEGIN" + fields + b"%06d" % (len(fields) + 11) + b"LYRICS200"


def appended_id3v24(title):
    frame = b"TIT2" + bytes([0, 0, 0, len(title) + 1]) + b"\0\0" + b"\0" + title
    size = bytes([0, 0, 0, len(frame)])
    return b"ID3\x04\x00\x10" + size + frame + b"3DI\x04\x00\x10" + size


def id3v1(title):
    return b"TAG" + title.ljust(30, b"\0") + bytes(94) + bytes([17])


def ape_tagged(path, title_length):
    """Appends mutagen's APEv2 tag of one title of that many characters (before an ID3v1 block, as mutagen does)."""
    tag = mutagen.apev2.APEv2()
    tag["Title"] = "t" * title_length
    tag.save(path)


def tags_at_the_end():
    """APE tags written by mutagen of sizes around the 128 bytes of an ID3v1
    block (a 131-byte one puts its own "TAG" 128 bytes before the end), with
    and without an ID3v1 block behind; Lyrics3 v1 and v2 blocks; an ID3v2.4
    tag appended with its footer; several in a row. The estimate and the PCM
    are the bare file's; the tag shown is the ID3v1 block, else the appended
    ID3v2 tag; a tag-only update writes the block over the one that closes the
    file, else behind everything, and mutagen still reads the same APE items."""
    bare_mp3 = lame("end_tags", make_wav("end_tags", 44100, 2, 1), "-b", "128")
    audio = open(bare_mp3, "rb").read()
    bare, _ = decode(bare_mp3)
    reference = mpg123_pcm(bare_mp3)
    block = id3v1(b"Block")
    cases = []
    for total in (100, 120, 127, 128, 129, 130, 131, 132, 150, 200):
        ape = f"an APE tag of {total} bytes"
        cases += [(ape, audio, total - 78, b"", False, ""),
                  (ape + " that mutagen put behind an ID3v1 block", audio + block, total - 78, b"", False, "Block"),
                  (ape + " before an ID3v1 block", audio, total - 78, block, True, "Block")]
    cases += [
        ("a Lyrics3 v1 block and an ID3v1 block", audio + lyrics3v1(b"La la") + block, None, b"", True, "Block"),
        ("a Lyrics3 v2 block and an ID3v1 block", audio + lyrics3v2(b"Words") + block, None, b"", True, "Block"),
        ("a Lyrics3 v2 block alone", audio + lyrics3v2(b"Words"), None, b"", False, ""),
        ("an appended ID3v2.4 tag", audio + appended_id3v24(b"Appended"), None, b"", False, "Appended"),
        ("an appended ID3v2.4 tag and an ID3v1 block", audio + appended_id3v24(b"Appended") + block, None, b"", True,
         "Block"),
        ("Lyrics3 v2, ID3v2.4 and an APE tag", audio + lyrics3v2(b"Words") + appended_id3v24(b"Appended"), 40, b"",
         False, "Appended"),
    ]
    for name, data, ape_title, suffix, ends_in_block, title in cases:
        path = write("end_tags_case", data)
        if ape_title is not None:
            ape_tagged(path, ape_title)
        with open(path, "ab") as f:
            f.write(suffix)
        before = open(path, "rb").read()
        items = dict(mutagen.apev2.APEv2(path)) if ape_title is not None else None
        report, pcm = decode(path)
        check(pcm == reference, name + ": PCM equals mpg123's of the bare file", len(reference),
              None if pcm is None else len(pcm))
        check(report.get("estimated length") == bare.get("estimated length"), name + ": estimate",
              bare.get("estimated length"), report.get("estimated length"))
        check(shown_title(report) == title, name + ": the title shown", title, report.get("chunks"))
        flthost("retag", FILTER, path, "--album", "Edited", inidir=INIDIR)
        after = open(path, "rb").read()
        kept = len(before) - (128 if ends_in_block else 0)
        check(len(after) == kept + 128 and after[:kept] == before[:kept], name + ": the update keeps every other byte",
              kept + 128, len(after))
        check(after[-128:-125] == b"TAG" and after[-65:-59] == b"Edited", name + ": the new block closes the file",
              b"TAG...Edited", after[-128:])
        if items is not None:
            again = dict(mutagen.apev2.APEv2(path))
            check({k: str(v) for k, v in again.items()} == {k: str(v) for k, v in items.items()},
                  name + ": mutagen reads the same APE items", items, again)


def headerless_vbr():
    """lame's VBR files without their Xing frame (-t), quiet at the start, loud
    at the start, even: the estimate lies within 5 % of what is delivered,
    which is mpg123's PCM; the text shows the average and the settings stay
    VBR, at a row of the quality list."""
    signals = {
        "starts quiet": ["synth", "6", "sine", "440", "vol", "0.001", ":", "synth", "14", "pinknoise", "vol", "0.5"],
        "starts loud": ["synth", "6", "pinknoise", "vol", "0.5", ":", "synth", "14", "sine", "440", "vol", "0.001"],
        "even": ["synth", "20", "pinknoise", "vol", "0.3"],
    }
    for signal, effects in signals.items():
        wav = os.path.join(TMP, "headerless.wav")
        run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, *effects])
        for quality in ("2", "5"):
            name = f"lame -V {quality} -t, {signal}"
            mp3 = lame("headerless", wav, "-V", quality, "-t")
            check(not has_xing(mp3), name + ": no Xing frame", False, True)
            report, pcm = decode(mp3)
            reference = mpg123_pcm(mp3)
            check(pcm == reference, name + ": PCM equals mpg123's", len(reference), None if pcm is None else len(pcm))
            if not pcm:
                continue
            estimate = int(report["estimated length"])
            check(abs(estimate - len(pcm)) <= len(pcm) * 0.05, name + ": estimate within 5 % of the delivery",
                  len(pcm), estimate)
            kbps = os.path.getsize(mp3) * 8 / (len(pcm) / 4 / 44100) / 1000
            shown = int(report["options text"].split(", ")[1].split(" ")[0])
            check(abs(shown - kbps) <= kbps * 0.05, name + ": the text's average", round(kbps), shown)
            fields = configuration(report.get("options key", "0")).split(",")
            check(fields[3] == "1" and int(fields[4]) % 10 == 0 and fields[5] == "128000",
                  name + ": VBR settings at a quality row", "1,<row>,128000", fields[3:6])


CBR_KBPS = {44100: KBPS[1], 48000: KBPS[1], 32000: KBPS[1], 22050: KBPS[2], 24000: KBPS[2], 16000: KBPS[2],
            11025: KBPS[2], 12000: KBPS[2], 8000: KBPS[2]}


def store_stays_small():
    """Many distinct files, from lame at many -b, -V and --abr settings and
    rates, from ffmpeg, and headerless VBR, opened into an empty settings
    store: a few dozen keys, each a constant bitrate of the standard's or VBR
    at a quality in 1..100 with the VBR bitrate, never an odd average."""
    inidir = os.path.join(TMP, "ini_store")
    os.makedirs(inidir, exist_ok=True)
    settings = os.path.join(inidir, "dovadu3.ini")
    if os.path.exists(settings):
        os.remove(settings)
    stereo = make_wav("store", 44100, 2, 1)
    files = []
    for kbps in (32, 64, 96, 112, 128, 160, 192, 256, 320):
        files.append(lame(f"store_b{kbps}", stereo, "-b", str(kbps)))
    for v in range(10):
        files.append(lame(f"store_v{v}", stereo, "-V", str(v)))
        files.append(lame(f"store_v{v}_t", stereo, "-V", str(v), "-t"))
    for v in ("0.5", "2.7", "4.2", "6.9"):
        files.append(lame(f"store_vf{v}", stereo, "-V", v))
    for kbps in (80, 96, 112, 128, 144, 160, 176, 192, 224, 256):
        files.append(lame(f"store_abr{kbps}", stereo, "--abr", str(kbps)))
    for rate in (48000, 32000, 22050, 16000, 11025, 8000):
        wav = make_wav(f"store_{rate}", rate, 2, 1)
        files.append(lame(f"store_{rate}_v", wav, "-V", "4"))
        files.append(lame(f"store_{rate}_b", wav, "-b", "32" if rate < 32000 else "96"))
    files.append(lame("store_mono", make_wav("store_mono", 44100, 1, 1), "-V", "3", "-m", "m"))
    for option in (["-b:a", "128k"], ["-b:a", "192k"], ["-q:a", "0"], ["-q:a", "3"], ["-q:a", "6"], ["-q:a", "9"]):
        out = os.path.join(TMP, "store_ff_" + "".join(option).replace(":", "").replace("-", "") + ".mp3")
        run(["ffmpeg", "-v", "quiet", "-y", "-i", stereo, "-c:a", "libmp3lame", *option, out])
        files.append(out)
    for path in files:
        result = flthost("tags", FILTER, path, inidir=inidir)
        check(result.status == 0, os.path.basename(path) + ": opens", 0, result.output)
    parser = configparser.RawConfigParser()
    parser.optionxform = str
    parser.read(settings, encoding="latin-1")
    keys = dict(parser.items("Configurations")) if parser.has_section("Configurations") else {}
    check(len(keys) <= 40, f"{len(files)} files: a few dozen keys", "at most 40", len(keys))
    for key, value in keys.items():
        fields = [int(f) for f in value.split(",")]
        rate, channels, vbr, quality, bitrate = fields[0], fields[1], fields[3], fields[4], fields[5]
        derived = (rate * channels // 650 + 16) // 32 * 32000
        if vbr:
            check(1 <= quality <= 100 and bitrate == derived, key + ": VBR at a quality, the VBR bitrate",
                  f"1..100, {derived}", value)
        else:
            check(bitrate // 1000 in CBR_KBPS.get(rate, []) and bitrate % 1000 == 0, key + ": a bitrate of the standard",
                  CBR_KBPS.get(rate), value)


def main():
    os.makedirs(INIDIR, exist_ok=True)
    return run_cases((case.__name__, case) for case in (
        every_rate_and_channel_count, lame_vbr_crc_and_bitrates, options_texts, tags, refused_files, short_streams,
        junk_before_the_first_frame, vbri_headers_that_contradict_the_file, damaged_streams, vbri_from_our_encoder,
        leading_tags, host_block_sizes, leading_junk, wrong_tag_sizes, tags_at_the_end, headerless_vbr,
        store_stays_small))


if __name__ == "__main__":
    sys.exit(main())
