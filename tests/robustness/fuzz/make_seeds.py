#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs, one folder per target, and empties
their working corpus folders, so that every short run starts alike.

Usage: make_seeds.py <seed root> <corpus root>
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2(body, major=3, flags=0):
    tag = b"ID3" + bytes([major, 0, flags]) + syncsafe(body) + b"x" * body
    if major == 4 and flags & 0x10:
        tag += b"3DI" + bytes([major, 0, flags]) + syncsafe(body)
    return tag


def id3v2_frame(major, ident, body, fmt=0):
    if major == 2:
        return ident + struct.pack(">I", len(body))[1:] + body
    size = struct.pack(">I", len(body)) if major == 3 else syncsafe(len(body))
    return ident + size + bytes([0, fmt]) + body


def id3v2_text_tag(major, flags=0):
    """A tag of every text field's frame, in the ids of its version."""
    ids = (["TT2", "TP1", "TAL", "TYE", "COM", "TRK", "TCO"] if major == 2 else
           ["TIT2", "TPE1", "TALB", "TDRC" if major == 4 else "TYER", "COMM", "TRCK", "TCON"])
    bodies = [b"\x00Title", b"\x01\xff\xfeA\x00r\x00t\x00", b"\x03Alb\xc3\xa9um", b"\x001999",
              b"\x00engdesc\x00Comment", b"\x005/12", b"\x00(17)Rock\x00Jazz"]
    frames = b"".join(id3v2_frame(major, i.encode(), b) for i, b in zip(ids, bodies))
    if flags & 0x80 and major < 4:
        frames = frames.replace(b"\xff", b"\xff\x00")
    return b"ID3" + bytes([major, 0, flags]) + syncsafe(len(frames) + 16) + frames + bytes(16)


def id3v2_extended(body):
    """A 2.4 tag with the extended-header flag around body, padded."""
    body += bytes(10)
    return b"ID3\x04\x00\x40" + syncsafe(len(body)) + body


FRAME_MPEG1 = bytes([0xFF, 0xFB, 0x90, 0x00])  # 44100 Hz, 128 kbit/s, 417 bytes
FRAME_MPEG1_MONO = bytes([0xFF, 0xFB, 0x90, 0xC0])
FRAME_MPEG2 = bytes([0xFF, 0xF3, 0x80, 0x00])  # 22050 Hz, 64 kbit/s, 208 bytes


def lame_tag(delay=576, padding=1000):
    t = bytearray(36)
    t[0:9] = b"LAME3.100"
    t[9] = 0x13
    t[10] = 197
    t[20] = 128
    t[21:24] = bytes([delay >> 4, ((delay & 0xF) << 4) | (padding >> 8), padding & 0xFF])
    return bytes(t)


def xing_frame(header, length, at, ident=b"Xing", flags=0xF):
    f = bytearray(length)
    f[0:4] = header
    body = ident + struct.pack(">I", flags)
    if flags & 1:
        body += struct.pack(">I", 100)
    if flags & 2:
        body += struct.pack(">I", 41700)
    if flags & 4:
        body += bytes(range(0, 200, 2))
    if flags & 8:
        body += struct.pack(">I", 57)
    body += lame_tag()
    f[at:at + len(body)] = body[:length - at]
    return bytes(f)


def vbri_frame(entries=5):
    f = bytearray(522)
    f[0:4] = bytes([0xFF, 0xFB, 0xA0, 0x00])
    f[36:40] = b"VBRI"
    f[40:62] = struct.pack(">HhhIIHHHH", 1, 1680, 75, 2610, 6, entries, 1, 2, 1)
    for k in range(entries):
        f[62 + 2 * k:64 + 2 * k] = struct.pack(">H", 418)
    return bytes(f)


def ape_block(size, header=True):
    flags = 0xA0000000 if header else 0x80000000
    return b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, flags) + bytes(8)


def tag_block(track=None, genre=17):
    b = bytearray(b"TAG" + b"Title".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0")
                  + b"2001" + b"A comment".ljust(30, b"\0") + bytes([genre]))
    if track is not None:
        b[125] = 0
        b[126] = track
    return bytes(b)


def lame_file(args, seconds="0.3"):
    """A short MP3 from Debian's lame, or nothing when the tools are missing."""
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "t.wav")
        mp3 = os.path.join(tmp, "t.mp3")
        try:
            subprocess.run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", seconds, "sine", "440"],
                           check=True, capture_output=True)
            subprocess.run(["lame", "--quiet"] + args + [wav, mp3], check=True, capture_output=True)
        except (OSError, subprocess.CalledProcessError):
            return None
        with open(mp3, "rb") as f:
            return f.read()


def seeds():
    real = {name: lame_file(args) for name, args in [
        ("cbr", ["-b", "128"]), ("vbr", ["-V", "2"]), ("mono", ["-m", "m", "-b", "32"]),
        ("tagged", ["-b", "64", "--add-id3v2", "--tt", "Title", "--tg", "Rock"])]}
    real = {k: v for k, v in real.items() if v}
    yield "tagblock", {
        "plain": tag_block(), "track": tag_block(track=7), "genre255": tag_block(genre=255),
        "short": tag_block()[:60], "lower": b"tag" + tag_block()[3:],
    }
    yield "id3v2", {
        "one": id3v2(20) + FRAME_MPEG1, "footer": id3v2(5, 4, 0x10) + id3v2(0) + FRAME_MPEG1,
        "v22": id3v2(3, 2), "bad": b"ID3\x03\x00\x00\x00\x00\x80\x00", "frame": FRAME_MPEG1 + bytes(8),
        **{"real_" + k: v[:2048] for k, v in real.items() if v.startswith(b"ID3")},
    }
    yield "id3v2_fields", {
        "v22": id3v2_text_tag(2), "v23": id3v2_text_tag(3), "v24": id3v2_text_tag(4),
        "v23_unsync": id3v2_text_tag(3, 0x80), "v24_unsync": id3v2_text_tag(4, 0x80),
        "v24_extended": id3v2_extended(syncsafe(6) + b"\x01\x00" + id3v2_frame(4, b"TIT2", b"\x00Title")),
        **{"real_" + k: v[:4096] for k, v in real.items() if v.startswith(b"ID3")},
    }
    # The editor's first byte chooses the edit: the field, and with 0x80 its clearing.
    yield "id3v2_edit", {
        **{f"{name}_{choice}": bytes([choice]) + tag for choice in (0, 4, 0x85, 6)
           for name, tag in (("v22", id3v2_text_tag(2)), ("v23", id3v2_text_tag(3)), ("v24", id3v2_text_tag(4)),
                             ("v23_unsync", id3v2_text_tag(3, 0x80)), ("v24_unsync", id3v2_text_tag(4, 0x80)))},
        **{"real_" + k: b"\x01" + v[:4096] for k, v in real.items() if v.startswith(b"ID3")},
    }
    yield "stream_tag", {
        "id3v2": id3v2(20) + FRAME_MPEG1, "footer": id3v2(5, 4, 0x10), "old_footer_flag": id3v2(5, 3, 0x10),
        "ape_header": ape_block(100) + bytes(100), "ape_footer": ape_block(100, header=False),
        "id3v1": tag_block(), "bad": b"ID3\xff\x00\x00\x00\x00\x00\x00", "frame": FRAME_MPEG1 + bytes(8),
    }
    audio = bytes(0x40 + i % 13 for i in range(600))
    items = struct.pack("<II", 8, 0) + b"Title\0" + b"APE text"
    ape = ape_block(len(items) + 32) + items + ape_block(len(items) + 32, header=False)
    frame = id3v2_frame(4, b"TIT2", b"\x00Title")
    appended = b"ID3\x04\x00\x10" + syncsafe(len(frame)) + frame + b"3DI\x04\x00\x10" + syncsafe(len(frame))
    yield "file_tags", {
        "id3v1": audio + tag_block(), "ape": audio + ape, "ape_id3v1": audio + ape + tag_block(),
        "lyrics3v2": audio + b"LYRICSBEGIN" + b"LYR00005words" + b"000018LYRICS200" + tag_block(),
        "lyrics3v1": audio + b"LYRICSBEGINla la laLYRICSEND", "appended": audio + appended,
        "leading_and_appended": id3v2_text_tag(3) + audio + appended,
        **{"real_" + k: v for k, v in real.items() if v.startswith(b"ID3")},
    }
    yield "xing", {
        "mpeg1": xing_frame(FRAME_MPEG1, 417, 36), "info": xing_frame(FRAME_MPEG1, 417, 36, b"Info"),
        "mono": xing_frame(FRAME_MPEG1_MONO, 417, 21), "mpeg2": xing_frame(FRAME_MPEG2, 208, 21, flags=0x3),
        **{"real_" + k: v[:1024] for k, v in real.items() if not v.startswith(b"ID3")},
    }
    yield "vbri", {"five": vbri_frame(), "none": vbri_frame(0), "short": vbri_frame()[:61]}
    yield "frame_header", {
        "mpeg1": FRAME_MPEG1, "mono": FRAME_MPEG1_MONO, "mpeg2": FRAME_MPEG2,
        "mpeg25": bytes([0xFF, 0xE3, 0x18, 0xC0]), "crc": bytes([0xFF, 0xFA, 0x90, 0x00]),
    }
    yield "config", {
        "cbr": b"44100,2,22050,0,70,128000,0,1,1,0,0,1,0,0,0,0,44100,2",
        "vbr": b"22050,1,11025,1,80,64000,2,1,0,1,1,0,1,1,2,0,22050,1",
        "blanks": b" -1, +2,x,,99999999999,0,0,0,0,0,0,0,0,0,7,0,8000,2",
        "short": b"44100,2,3",
    }
    yield "escape", {
        "lines": b"first line\r\nsecond\tline", "dots": b"\xb7\xb7 dot \xb7",
        "entry": b"44100,2\xa7Name\xa7desc \xb7N\xb7K end", "controls": bytes(range(0, 0x21)),
    }
    # The decoder's first two bytes choose its output capacity.
    yield "decoder", {
        **{k: b"\x80\x00" + v for k, v in real.items()},
        "small_capacity": b"\x01\x00" + (real.get("cbr") or FRAME_MPEG1 + bytes(413)),
        "xing_only": b"\x80\x00" + xing_frame(FRAME_MPEG1, 417, 36),
    }
    # Rate, channels, frames, delay, bytes, bitrate, known PCM, Xing samples, quality, header.
    yield "estimate", {
        "cbr": struct.pack(">IBIiIIIQi", 36100, 1, 0, 0, 1000000, 128000, 0, 0, 0) + bytes([0xFF, 0xFB, 0x90, 0x64]),
        "vbri": struct.pack(">IBIiIIIQi", 36100, 1, 1000, 576, 522500, 160000, 0, 0, 75) + bytes([1, 0xFB, 0xA0, 0x40]),
        "giant": struct.pack(">IBIiIIIQi", 0, 0, 0xFFFFFFFF, -1, 0xFFFFFFFF, 1, 0x7FFFFFFF, 2**64 - 1, -5)
                 + bytes([0xFF, 0xFF, 0xFF, 0xFF]),
    }
    yield "import_stream", {
        **real, "vbri": vbri_frame() + (real.get("cbr") or b"")[417:], "empty": b"",
        "junk_then_frames": bytes(9000) + (real.get("cbr") or b""),
    }
    # The encoder's input is read from both ends: choices from the back, samples from the front.
    yield "encoder", {
        "zeros": bytes(4096), "ones": b"\x01" * 4096, "high": b"\xff" * 2048,
        "pattern": bytes((i * 37 + 11) & 0xFF for i in range(8192)),
    }


def main():
    seed_root, corpus_root = sys.argv[1], sys.argv[2]
    for target, files in seeds():
        for root in (seed_root, corpus_root):
            path = os.path.join(root, target)
            shutil.rmtree(path, ignore_errors=True)
            os.makedirs(path)
        for name, data in files.items():
            with open(os.path.join(seed_root, target, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
