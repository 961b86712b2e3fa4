#!/usr/bin/env python3
"""flthost against the real module under wine: its argument handling, each
command's main path and the failures it must report cleanly."""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from flthost import FILTER, field, flthost, flthost_peak, write_silent_wav  # noqa: E402

TMP = os.environ.get("ZEB_TEST_TMP", "/tmp/flthost_test")
STUB = os.path.join(os.environ.get("ZEB_BUILD_DIR", ""), "tests", "host", "stub_filter.flt")

CBR_128 = "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2"
CBR_64_MONO = "44100,1,15500,0,70,64000,0,1,1,0,1,0,0,0,0,0,44100,1"


def wine_has_no_window_driver():
    """True when wine in this prefix cannot create windows: its desktop was
    started without a display, so every dialog fails before it is shown."""
    env = dict(os.environ, WINEDEBUG="err+winediag")
    _, out = flthost("options", FILTER, answer="cancel", host_timeout=60, env=env)
    return "nodrv_CreateWindow" in out


def write_wav(path, rate, channels, frames, kind="pcm16", extensible=False, seconds_tone=440.0):
    """A chord-free sine, written by hand so every header variant is exact."""
    samples = []
    for i in range(frames):
        v = 0.5 * math.sin(2 * math.pi * seconds_tone * i / rate)
        samples.extend([v] * channels)
    if kind == "pcm16":
        data = struct.pack("<%dh" % len(samples), *[int(round(s * 32767)) for s in samples])
        tag, bits = 1, 16
    elif kind == "float32":
        data = struct.pack("<%df" % len(samples), *samples)
        tag, bits = 3, 32
    else:  # 8-bit PCM, which flthost refuses
        data = bytes(int(128 + s * 127) for s in samples)
        tag, bits = 1, 8
    block = channels * bits // 8
    if extensible:
        guid_tail = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22, bits,
                          3 if channels == 2 else 4) + struct.pack("<H", tag) + guid_tail
    else:
        fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    with open(path, "rb") as f:
        b = f.read()
    assert b[:4] == b"RIFF" and b[8:12] == b"WAVE", path
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", b[20:36])
    size = struct.unpack("<I", b[40:44])[0]
    return tag, channels, rate, bits, b[44:44 + size]


class FlthostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(TMP, exist_ok=True)
        cls.stereo = os.path.join(TMP, "stereo.wav")
        write_wav(cls.stereo, 44100, 2, 44100 * 2)

    def setUp(self):
        self.ini = os.path.join(TMP, "ini-" + self._testMethodName)
        shutil.rmtree(self.ini, ignore_errors=True)
        os.makedirs(self.ini)

    def run_host(self, *args, **kw):
        return flthost(*args, inidir=self.ini, host_timeout=100, **kw)

    def path(self, name):
        return os.path.join(TMP, self._testMethodName + "-" + name)

    def test_arguments(self):
        wav = self.stereo
        cases = [
            ([], 2, "no command given"),
            (["--help"], 0, "usage: flthost"),
            (["bogus", FILTER], 2, 'unknown command "bogus"'),
            (["info"], 2, "info wants the filter module first"),
            (["--frob", "info", FILTER], 2, "unknown option --frob"),
            (["info", FILTER, "--block"], 2, "--block needs a value"),
            (["probe", FILTER], 2, "probe wants: FILTER FILE"),
            (["decode", FILTER, wav], 2, "decode wants: FILTER IN.mp3 OUT.wav"),
            (["decode", FILTER, wav, self.path("x.wav"), "--block", "abc"], 2, "--block wants a number"),
            (["encode", FILTER, wav, self.path("x.mp3"), "--key", "1", "--config", CBR_128], 2,
             "--key and --config exclude each other"),
            (["encode", FILTER, wav, self.path("x.mp3"), "--track", "five"], 2, "--track wants a number"),
            (["--answer", "maybe", "info", FILTER], 2, "--answer wants ok or cancel"),
            (["--timeout", "-1", "info", FILTER], 2, "--timeout wants a number"),
            (["info", FILTER, "--fill", "256"], 2, "--fill wants a number from 0 to 255"),
            (["options", STUB, "--owner", "desk"], 2, "--owner wants none or hidden"),
            (["info", "/nonexistent/zebmpeg.flt"], 3, "cannot load the filter"),
            (["info", "C:\\windows\\system32\\kernel32.dll"], 3, "the filter has no export VozurUdudUderar"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                got_status, out = self.run_host(*args)
                self.assertEqual(got_status, status, "flthost %s\n%s" % (args, out))
                self.assertIn(text, out, "flthost %s" % args)

    def test_info_prints_every_field_of_the_query_record(self):
        status, out = self.run_host("info", FILTER)
        self.assertEqual(status, 0, out)
        expected = {
            "result": "1155",  # flthost's own version text is 2.0
            "short name": '"MPEG 3 (Qor)"',
            "long name": '"MPEG-3 - Trevalle"',
            "leading words": "0 0 0",
            "first format group": "0 0 255 0 255",
            "second format group": "0 0 255 0 255",
            "host bytes": "0 0",
            "capabilities": "0x967",
            "extension": '"MP3"',
            "block size": "16384",
        }
        for name, value in expected.items():
            self.assertEqual(field(out, name), value, "%s in\n%s" % (name, out))
        # The words and bytes the filter leaves alone keep what the host put there.
        status, out = self.run_host("info", FILTER, "--fill", "171")
        self.assertEqual(status, 0, out)
        for name, value in [("first format group", "0 43947 255 0 255"), ("second format group", "0 43947 255 0 255"),
                            ("host bytes", "171 171"), ("leading words", "0 0 0"), ("capabilities", "0x967")]:
            self.assertEqual(field(out, name), value, "%s after --fill 171 in\n%s" % (name, out))

    def test_files_the_filter_cannot_read_fail_cleanly(self):
        notmp3 = self.path("noise.bin")
        with open(notmp3, "wb") as f:
            f.write(bytes((i * 37) & 0xFF for i in range(20000)))
        empty = self.path("empty.mp3")
        open(empty, "wb").close()
        missing = self.path("missing.mp3")
        cases = [
            (["probe", FILTER, notmp3], 0, "understands: 0"),
            (["probe", FILTER, empty], 0, "understands: 0"),
            (["probe", FILTER, missing], 0, "understands: 0"),
            (["decode", FILTER, notmp3, self.path("o.wav")], 1, "the filter does not recognise the file"),
            (["decode", FILTER, notmp3, self.path("o.wav"), "--no-probe"], 1, "the filter could not open the file"),
            (["tags", FILTER, missing], 1, "the filter could not open the file"),
            (["retag", FILTER, missing, "--title", "x"], 1, "the filter could not open the file"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args[:1] + [os.path.basename(a) for a in args[2:]]):
                got_status, out = self.run_host(*args)
                self.assertEqual(got_status, status, out)
                self.assertIn(text, out)
                self.assertNotIn("wine: Unhandled", out)

    def test_encode_refuses_wav_it_cannot_take(self):
        eight = self.path("eight.wav")
        write_wav(eight, 44100, 1, 1000, kind="pcm8")
        text = self.path("text.wav")
        with open(text, "w") as f:
            f.write("not a wave file at all")
        cases = [
            (eight, "only 16-bit PCM and 32-bit float WAV are taken"),
            (text, "is not a RIFF WAVE file"),
            (self.path("missing.wav"), "cannot read"),
        ]
        for wav, message in cases:
            with self.subTest(wav=os.path.basename(wav)):
                status, out = self.run_host("encode", FILTER, wav, self.path("o.mp3"))
                self.assertEqual(status, 4, out)
                self.assertIn(message, out)

    def test_config_takes_the_first_free_key(self):
        with open(os.path.join(self.ini, "dovadu3.ini"), "w") as f:
            f.write("[Configurations]\nKey1=%s\nKey3=%s\n" % (CBR_64_MONO, "32000,2,15500,0,70,96000,0,1,1,0,1,0,0,0,0,0,32000,2"))
        short = self.path("short.wav")
        write_wav(short, 44100, 2, 4410)
        # Key2 is free; the open may register the file's own settings next, so each
        # later run takes whatever is free then, never an occupied entry.
        for config in [CBR_128, CBR_128, CBR_64_MONO]:
            with self.subTest(config=config):
                with open(os.path.join(self.ini, "dovadu3.ini")) as f:
                    before = f.read()
                free = next(n for n in range(1, 999) if "Key%d=" % n not in before)
                status, out = self.run_host("encode", FILTER, short, self.path("o.mp3"), "--config", config)
                self.assertEqual(status, 0, out)
                self.assertEqual(field(out, "settings key"), str(free), out)
                with open(os.path.join(self.ini, "dovadu3.ini")) as f:
                    self.assertIn("Key%d=%s\n" % (free, config), f.read())

    def test_save_then_read_back_through_every_command(self):
        mp3 = self.path("song.mp3")
        status, out = self.run_host("encode", FILTER, self.stereo, mp3, "--config", CBR_128, "--title", "Test Title",
                                    "--artist", "An Artist", "--album", "The Album", "--year", "2001", "--comment",
                                    "A comment", "--track", "7", "--genre", "Rock")
        self.assertEqual(status, 0, out)
        self.assertEqual(field(out, "suggested"), "rate 44100 bits 0 channels 0", out)
        self.assertEqual(field(out, "bytes consumed"), "%d of %d" % (44100 * 2 * 4, 44100 * 2 * 4), out)
        for chunk in ["WAVE/DISP", "INFO/IART", "INFO/INAM", "INFO/ICMT", "INFO/ICRD", "INFO/ISBJ", "INFO/IGNR"]:
            self.assertRegex(out, r"special data %s .*: 1" % chunk)
        judged = subprocess.run(["mpg123", "-q", "-t", mp3], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(judged.returncode, 0, judged.stdout)

        status, out = self.run_host("probe", FILTER, mp3)
        self.assertEqual(field(out, "understands"), "1", out)

        status, out = self.run_host("tags", FILTER, mp3)
        self.assertEqual(status, 0, out)
        chunks = re.findall(r'^chunk \d+: list "(\w+)" id "(\w+)" size (\d+) second 0 fourth 1 (?:format 1 )?text "(.*)"$',
                            out, re.M)
        self.assertEqual(chunks, [("WAVE", "DISP", "15", "Test Title"), ("INFO", "IART", "10", "An Artist"),
                                  ("INFO", "INAM", "10", "The Album"), ("INFO", "ICMT", "10", "A comment"),
                                  ("INFO", "ICRD", "5", "2001"), ("INFO", "ISBJ", "2", "7"),
                                  ("INFO", "IGNR", "5", "Rock")], out)

        first = None
        for block in ["16384", "0", "50003", "77777", "999999"]:
            with self.subTest(block=block):
                wav = self.path("back-%s.wav" % block)
                status, out = self.run_host("decode", FILTER, mp3, wav, "--block", block)
                self.assertEqual(status, 0, out)
                adjusted = {"16384": "28672", "0": "28672", "50003": "50000", "77777": "77776", "999999": "131072"}[block]
                self.assertEqual(field(out, "block size"), "%s (proposed %s)" % (adjusted, block), out)
                # Written as the blocks arrive, the WAV is the same whatever their size.
                with open(wav, "rb") as f:
                    written = f.read()
                first = first or written
                self.assertEqual(written, first, "decoded in blocks of %s" % adjusted)
                self.assertRegex(field(out, "options text"),
                                 r'^"MPEG Layer-3, 128 Kbps\\n\((Stereo|MS J-Stereo)\)" \(key %s\)$'
                                 % field(out, "options key"), out)
                tag, channels, rate, bits, data = read_wav(wav)
                self.assertEqual((tag, channels, rate, bits), (1, 2, 44100, 16))
                self.assertEqual(len(data), int(field(out, "delivered length")))
                # Two seconds in, a frame or two of encoder delay and padding out.
                self.assertLess(abs(len(data) - 44100 * 2 * 4), 2 * 1152 * 4, out)

        status, out = self.run_host("retag", FILTER, mp3, "--album", "New Album")
        self.assertEqual(status, 0, out)
        self.assertEqual(field(out, "size before"), field(out, "size after"), out)
        status, out = self.run_host("tags", FILTER, mp3)
        self.assertIn('id "INAM" size 10 second 0 fourth 1 text "New Album"', out)
        self.assertNotIn("Test Title", out)

    def test_encode_takes_float_and_extensible_wav_and_resamples_to_the_suggestion(self):
        cases = [
            ("float32", False, 44100, CBR_128, "44100"),
            ("float32", True, 44100, CBR_128, "44100"),
            ("pcm16", True, 44100, CBR_128, "44100"),
            # A 22050 Hz output configuration makes the filter suggest 22050: flthost resamples.
            ("pcm16", False, 44100, "44100,2,11025,0,70,64000,0,1,1,0,1,0,0,0,0,0,22050,2", "22050"),
        ]
        for kind, extensible, rate, config, expected_rate in cases:
            with self.subTest(kind=kind, extensible=extensible, config=config):
                wav = self.path("%s-%d.wav" % (kind, extensible))
                write_wav(wav, rate, 2, rate // 2, kind=kind, extensible=extensible)
                mp3 = self.path("%s-%d-%s.mp3" % (kind, extensible, expected_rate))
                status, out = self.run_host("encode", FILTER, wav, mp3, "--config", config)
                self.assertEqual(status, 0, out)
                self.assertTrue(field(out, "opened").startswith("rate %s bits %d" % (expected_rate, 32 if kind == "float32" else 16)), out)
                status, out = self.run_host("decode", FILTER, mp3, self.path("back.wav"))
                self.assertEqual(field(out, "sample rate"), expected_rate, out)

    def test_encode_gives_the_same_bytes_whatever_the_wav_block(self):
        cases = [
            ("pcm16", 44100, CBR_128),  # passed through
            ("pcm16", 44100, "44100,2,0,0,70,128000,0,1,1,0,1,0,0,0,0,0,48000,2"),
            ("float32", 44100, "44100,2,0,0,70,64000,0,1,1,0,1,0,0,0,0,0,22050,2"),
            ("pcm16", 32000, "32000,2,0,0,70,64000,0,1,1,0,1,0,0,0,0,0,11025,2"),
        ]
        for kind, rate, config in cases:
            wav = self.path("%s-%d.wav" % (kind, rate))
            write_wav(wav, rate, 2, rate * 3 // 2 + 7, kind=kind)
            first = None
            for block in ["1", "7", "4096", "100000"]:
                with self.subTest(kind=kind, config=config, block=block):
                    shutil.rmtree(self.ini)
                    os.makedirs(self.ini)
                    mp3 = self.path("block-%s.mp3" % block)
                    status, out = self.run_host("encode", FILTER, wav, mp3, "--config", config, "--wav-block", block)
                    self.assertEqual(status, 0, out)
                    with open(mp3, "rb") as f:
                        result = (out, f.read())
                    first = first or result
                    self.assertEqual(result[0], first[0])
                    self.assertTrue(result[1] == first[1], "MP3 of --wav-block %s differs from the first" % block)
        status, out = self.run_host("encode", FILTER, wav, self.path("o.mp3"), "--wav-block", "0")
        self.assertEqual(status, 2, out)
        self.assertIn("--wav-block wants a number from 1 to 1048576", out)

    # Ten minutes against five seconds: holding the long one's PCM or WAV
    # whole would add at least 55 MiB to the process's peak. A long save is
    # coded in segments, whose buffers (a few per worker, made at the open)
    # a short save does not take and a save of ten segments has all used: the
    # saves compare such lengths (a segment is 28 s at 48 kHz, 166 s at
    # 8 kHz), where holding the PCM whole would add 110 MiB or more.
    def test_decode_and_encode_hold_no_more_memory_for_a_longer_file(self):
        seconds = {"short": 5, "long": 600, "longer": 1200, "half hour": 1800, "hour": 3600}
        unit_wav, unit_mp3 = self.path("unit.wav"), self.path("unit.mp3")
        write_wav(unit_wav, 48000, 2, 48000 * 5)
        subprocess.run(["lame", "--quiet", "-t", "-b", "128", unit_wav, unit_mp3], check=True)
        with open(unit_mp3, "rb") as f:
            frames = f.read()  # bare frames: copies of them are one longer stream
        inputs = {}
        for length, s in seconds.items():
            mp3, wav = self.path(length + ".mp3"), self.path(length + ".wav")
            with open(mp3, "wb") as f:
                f.write(frames * (s // 5) if s <= 600 else b"")
            write_silent_wav(wav, 48000, 2, 48000 * s)
            inputs[length] = (mp3, wav)
        works = [
            ("decode", ("short", "long"), lambda mp3, wav: ["decode", FILTER, mp3, self.path("out.wav")]),
            ("encode", ("long", "longer"), lambda mp3, wav: ["encode", FILTER, wav, self.path("out.mp3"), "--config",
                                                             "48000,2,0,0,70,128000,0,1,1,0,1,0,0,0,0,0,48000,2"]),
            ("encode resampled", ("half hour", "hour"),
             lambda mp3, wav: ["encode", FILTER, wav, self.path("out.mp3"), "--config",
                               "48000,2,0,0,70,16000,0,1,1,0,1,0,0,0,0,0,8000,2"]),
        ]
        for work, (base, longer), args in works:
            with self.subTest(work=work):
                peaks = {}
                for length in (base, longer):
                    (status, out), peaks[length] = flthost_peak(*args(*inputs[length]), inidir=self.ini,
                                                                host_timeout=300)
                    self.assertEqual(status, 0, out)
                growth = peaks[longer] - peaks[base]
                self.assertLess(growth, 24 << 20, "peak of the %s: %.1f MiB for %d s, %.1f MiB for %d s"
                                % (work, peaks[base] / 2**20, seconds[base], peaks[longer] / 2**20,
                                   seconds[longer]))
        for path in [self.path("out.wav")] + [p for pair in inputs.values() for p in pair]:
            os.remove(path)

    # A delivery past 4 GiB is not written: the WAV ends with the last block
    # that fits, and flthost says so. The stub delivers silence without end,
    # into /dev/null.
    def test_decode_stops_where_a_wav_file_ends(self):
        env = dict(os.environ, ZEB_STUB_MODE="endless")
        block = 1 << 24
        status, out = self.run_host("decode", STUB, self.path("any.mp3"), "/dev/null", "--block", str(block), env=env)
        self.assertEqual(status, 4, out)
        fits = 0xFFFFFFFF - 36 - 1
        self.assertEqual(field(out, "delivered length"), str(fits // block * block), out)
        self.assertIn("the PCM goes on past %d bytes, more than a WAV file holds" % fits, out)
        self.assertNotIn("wrote:", out)

    # flthost holds its lines back until long work starts or it ends; a
    # filter that crashes on the way must not take them with it.
    def test_a_crash_ends_with_the_lines_printed_so_far(self):
        env = dict(os.environ, ZEB_STUB_MODE="crash")
        status, out = self.run_host("decode", STUB, self.path("any.mp3"), self.path("o.wav"), env=env)
        self.assertEqual(status, 1, out)
        self.assertIn("block size: 16384 (proposed 16384)", out)
        self.assertRegex(out, r"flthost: exception 0xC0000005 at .*: the filter \(or flthost\) crashed")
        self.assertNotIn("wine: Unhandled", out)

    def test_exports_that_fail_safely_are_reported_never_crash(self):
        mp3 = self.path("any.mp3")
        with open(mp3, "wb") as f:
            f.write(b"\xff\xfb\x90\x00" + bytes(413))
        cases = [
            (["info", STUB], 0, "result: 0"),
            (["probe", STUB, mp3], 0, "understands: 0"),
            (["decode", STUB, mp3, self.path("o.wav")], 1, "the filter does not recognise the file"),
            (["decode", STUB, mp3, self.path("o.wav"), "--no-probe"], 1, "the filter could not open the file"),
            (["tags", STUB, mp3], 1, "the filter could not open the file"),
            (["encode", STUB, self.stereo, self.path("o.mp3"), "--title", "x"], 1, "the filter could not open the file"),
            (["retag", STUB, mp3, "--title", "x"], 1, "the filter could not open the file"),
            (["options", STUB], 0, "settings key: 0"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args[:1]):
                got_status, out = self.run_host(*args)
                self.assertEqual(got_status, status, out)
                self.assertIn(text, out)

    def test_a_misbehaving_filter_is_caught(self):
        env = dict(os.environ, ZEB_STUB_MODE="misbehave")
        mp3 = self.path("any.mp3")
        open(mp3, "wb").close()
        cases = [
            (["decode", STUB, mp3, self.path("o.wav")],
             ["the filter wrote past the 256-byte options text", "the chunk sequence did not end after 64 chunks",
              "read 1 gave 32769 bytes for a block of 32768"]),
            (["tags", STUB, mp3], ["the chunk sequence did not end after 64 chunks"]),
            (["encode", STUB, self.stereo, self.path("o.mp3"), "--title", "x"],
             ["special data WAVE/DISP \"x\": 0", "the filter asked for blocks of 0 bytes; writing 16384",
              "write 1 consumed 0 of 16384 bytes"]),
        ]
        for args, messages in cases:
            with self.subTest(args=args[:1]):
                status, out = self.run_host(*args, env=env)
                self.assertEqual(status, 1, out)
                for message in messages:
                    self.assertIn(message, out)

    @unittest.skipUnless(os.environ.get("DISPLAY"), "dialogs need a display")
    def test_dialogs_and_message_boxes_are_answered(self):
        if wine_has_no_window_driver():
            self.skipTest("wine's desktop in this prefix has no display driver")
        short = self.path("short.wav")
        write_wav(short, 8000, 1, 8000)
        cases = [
            (["--answer", "cancel", "options", FILTER, "--rate", "44100", "--channels", "2"], 0,
             '"MPEG-1 Layer 3 Encoder Options"', "settings key: 0"),
            (["--answer", "ok", "options", FILTER, "--rate", "44100", "--channels", "2"], 0,
             '"MPEG-1 Layer 3 Encoder Options"', "configuration: 44100,2,"),
            (["--answer", "ok", "options", FILTER, "--owner", "hidden"], 0,
             '"MPEG-1 Layer 3 Encoder Options"', "configuration: 44100,2,"),
            # Variable bitrate at 8000 Hz is refused with a message box.
            (["--answer", "ok", "encode", FILTER, short, self.path("o.mp3"), "--config",
              "8000,1,4000,1,70,32000,0,1,1,0,1,0,0,0,0,0,8000,1"], 1,
             '"Error 7" text "mp3EncSetConfiguration Failed.', "the filter could not open the file"),
            # Nobody answers: the watchdog ends the run instead of letting it wait.
            (["--timeout", "3", "options", FILTER], 5, None, "flthost: timed out"),
        ]
        for args, status, caption, text in cases:
            with self.subTest(args=args[:3]):
                got_status, out = self.run_host(*args)
                self.assertEqual(got_status, status, out)
                if caption is not None:
                    self.assertIn("window: caption " + caption, out)
                self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
