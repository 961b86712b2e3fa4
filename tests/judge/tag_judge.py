#!/usr/bin/env python3
"""The tag the host receives from an opened file, judged from outside: files
tagged by eyeD3 (ID3v2.3 and 2.4 in every text encoding, several genre
forms, comments with and without a description, a 300 KB picture ahead of
the text), ffmpeg (ID3v2.3 and 2.4)
and lame (ID3v2 alone, with an ID3v1 tag beside it, UTF-16), and tags built
by hand (2.2, unsynchronised, extended headers, a bad frame size, a tag block
padded with blanks). flthost prints the chunks the built module delivers
under wine; each field is compared with what eyeD3 reads, turned into the
ANSI code page of the wine prefix and cut to the tag block's field widths,
and with ffprobe wherever ffprobe and eyeD3 agree."""
import json
import os
import re
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from flthost import FILTER, WINE, flthost  # noqa: E402
from judging import check, run, run_cases  # noqa: E402

TMP = os.environ["ZEB_TEST_TMP"]
INIDIR = os.path.join(TMP, "ini")
SOURCE = os.environ.get("ZEB_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def ansi_code_page():
    """The wine prefix's ANSI code page, where WideCharToMultiByte(CP_ACP) maps to."""
    out = run([WINE, "reg", "query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage", "/v", "ACP"]).stdout
    m = re.search(rb"ACP\s+REG_SZ\s+(\d+)", out)
    return int(m.group(1)) if m else 1252


PAGE = None


def in_code_page(text, width):
    """text in the code page, cut to width bytes without splitting a
    character (what the page cannot hold becomes '?'), less trailing blanks."""
    out = b""
    for ch in text:
        try:
            b = ch.encode(f"cp{PAGE}")
        except UnicodeEncodeError:
            b = b"?"
        if len(out) + len(b) > width:
            break
        out += b
    return out.rstrip(b" ")


def genre_names():
    """The filter's own genre table, index = genre number."""
    source = open(os.path.join(SOURCE, "formats", "genres.cpp"), encoding="latin-1").read()
    table = source[source.index("kGenreNames[kGenreCount] = {"):]
    return re.findall(r'"([^"]*)"', table[:table.index("};")])


GENRES = genre_names()

# eyeD3's reading of one tag, run by eyeD3's own interpreter.
EYED3_READER = r"""
import json, logging, sys
import eyed3, eyed3.id3
logging.disable(logging.WARNING)
f = eyed3.load(sys.argv[1], tag_version=eyed3.id3.ID3_V1 if sys.argv[2] == "1" else eyed3.id3.ID3_V2)
t = f.tag if f is not None else None
out = None
if t is not None:
    g = t.genre
    out = {"title": t.title or "", "artist": t.artist or "", "album": t.album or "",
           "year": str(t.recording_date or t.release_date or "")[:4], "track": t.track_num[0] or 0,
           "comments": [[c.description or "", c.text or ""] for c in t.comments],
           "genre": None if g is None else g.id}
print(json.dumps(out))
"""


def eyed3_interpreter():
    tool = shutil.which("eyeD3")
    first = open(tool, "rb").readline().decode() if tool else ""
    return first[2:].strip().split() if first.startswith("#!") else ["python3"]


def eyed3_reads(path, version):
    result = run(eyed3_interpreter() + ["-c", EYED3_READER, path, version])
    return json.loads(result.stdout or b"null")


def ffprobe_reads(path):
    out = run(["ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", path]).stdout
    return {k.lower(): v for k, v in json.loads(out or b"{}").get("format", {}).get("tags", {}).items()}


def unquote(text):
    """flthost's quoted text back to its bytes."""
    out, i = b"", 0
    while i < len(text):
        if text[i] == "\\":
            if text[i + 1] == "x":
                out += bytes([int(text[i + 2:i + 4], 16)])
                i += 4
                continue
            out += b"\n" if text[i + 1] == "n" else text[i + 1].encode()
            i += 2
            continue
        out += text[i].encode("latin-1")
        i += 1
    return out


def host_chunks(path):
    """The chunks the host gets, chunk id -> text bytes, in their order."""
    result = flthost("tags", FILTER, path, inidir=INIDIR)
    chunks = {}
    for line in result.output.splitlines():
        m = re.match(r'chunk \d+: list "(\w+)" id "(\w+)" size (\d+) .* text "(.*)"$', line)
        if m:
            text = unquote(m.group(4))
            size = int(m.group(3)) - (5 if m.group(2) == "DISP" else 1)
            check(size == len(text) and int(m.group(3)) <= 35, f"{path}: {m.group(2)} data size", len(text), size)
            chunks[m.group(2)] = text
    return result.status, chunks


def expected_from(fields, version):
    """The chunks the host should get for what eyeD3 read: ID3v1 text passes
    through as the block holds it, ID3v2 text is turned into the code page."""
    if fields is None:
        return {}
    if version == "1":
        def text(s, width): return s.encode("latin-1")[:width].rstrip(b" ")
    else:
        def text(s, width): return in_code_page(s, width)
    comments = fields["comments"]
    plain = [c for d, c in comments if d == ""] if version != "1" else [c for _, c in comments]
    comment = plain[0] if plain else comments[0][1] if comments else ""
    chunks = {"DISP": text(fields["title"], 30), "IART": text(fields["artist"], 30),
              "INAM": text(fields["album"], 30), "ICMT": text(comment, 30), "ICRD": text(fields["year"], 4),
              "ISBJ": str(fields["track"]).encode() if 1 <= fields["track"] <= 254 else b""}
    chunks = {k: v for k, v in chunks.items() if v}
    genre = fields["genre"]
    named = genre is not None and 0 <= genre <= 125
    if version == "1":
        chunks["IGNR"] = GENRES[genre if named else 126].encode()
    elif chunks or named:
        chunks["IGNR"] = GENRES[genre if named else 12].encode()
    return chunks


def judge(name, path, version="2", expected=None):
    """The host's chunks against eyeD3's reading (or against expected, for a
    tag eyeD3 cannot be asked about), and against ffprobe where it agrees."""
    read = eyed3_reads(path, version)
    probe = ffprobe_reads(path) if version != "1" else {}
    if read is not None and not read["year"] and probe.get("date"):
        read["year"] = probe["date"][:4]  # eyeD3 reads no year from a 2.2 tag (TYE); ffprobe does
    want = expected if expected is not None else expected_from(read, version)
    status, got = host_chunks(path)
    check(status == 0, name + ": flthost tags", 0, status)
    check(list(got) == [k for k in ("DISP", "IART", "INAM", "ICMT", "ICRD", "ISBJ", "IGNR") if k in got],
          name + ": chunk order", "the table's order", list(got))
    check(got == want, name + ": chunks", want, got)
    if version == "1" or read is None:
        return
    for key, chunk, width in (("title", "DISP", 30), ("artist", "IART", 30), ("album", "INAM", 30)):
        if key in probe and probe[key] == read[key]:
            check(got.get(chunk, b"") == in_code_page(probe[key], width), name + f": {key} as ffprobe reads it",
                  in_code_page(probe[key], width), got.get(chunk))


def make_base():
    wav = os.path.join(TMP, "tone.wav")
    run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "1", "sine", "440", "vol", "0.5"])
    base = os.path.join(TMP, "base.mp3")
    run(["lame", "--quiet", "-b", "64", "-t", wav, base])
    return wav, base


def copy_of(base, name):
    path = os.path.join(TMP, name + ".mp3")
    shutil.copyfile(base, path)
    return path


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(major, ident, body, fmt=0):
    if major == 2:
        return ident + struct.pack(">I", len(body))[1:] + body
    size = struct.pack(">I", len(body)) if major == 3 else syncsafe(len(body))
    return ident + size + bytes([0, fmt]) + body


def tag(major, frames, flags=0, padding=64):
    body = frames + bytes(padding)
    return b"ID3" + bytes([major, 0, flags]) + syncsafe(len(body)) + body


def unsynchronise(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


def latin1(text):
    return b"\x00" + text.encode("latin-1")


# ---------------------------------------------------------------- cases

def eyed3_files(base):
    """eyeD3 tags in 2.3 and 2.4, in each text encoding it writes, with
    genres in several forms and comments with and without a description."""
    texts = {"title": "Tîtle of more than thirty characters", "artist": "Ärtist", "album": "Albüm €"}
    latin = {"title": "Title ÿ of more than thirty characters", "artist": "Artist", "album": "Albüm"}
    cases = [
        ("2.3 latin1", "2.3", "latin1", latin, ["-G", "Rock"]),
        ("2.3 utf16", "2.3", "utf16", texts, ["--text-frame", "TCON:(8)"]),
        ("2.4 latin1", "2.4", "latin1", latin, ["--text-frame", "TCON:17"]),
        ("2.4 utf16", "2.4", "utf16", texts, ["--text-frame", "TCON:(17)Rock"]),
        ("2.4 utf16-be", "2.4", "utf16-be", texts, ["-G", "Jazz"]),
        ("2.4 utf8", "2.4", "utf8", dict(texts, title="日本語のタイトル"), ["--text-frame", "TCON:Synthpop"]),
    ]
    for name, version, encoding, t, genre in cases:
        path = copy_of(base, "eyed3_" + name.replace(" ", "_"))
        result = run(["eyeD3", "--no-color", f"--to-v{version}", "--encoding", encoding, "-t", t["title"],
                      "-a", t["artist"], "-A", t["album"], "--recording-date", "1999", "-n", "7", *genre,
                      "--add-comment", "Described:desc", "-c", "Plain comment", path])
        check(result.returncode == 0, name + ": eyeD3 wrote the tag", 0, result.stderr[-300:])
        judge("eyeD3 " + name, path)
    # A 300 KB picture, which eyeD3 writes before the text frames.
    cover = os.path.join(TMP, "cover.jpg")
    with open(cover, "wb") as f:
        f.write(b"\xff\xd8\xff\xe0" + bytes((i * 7919) % 251 for i in range(300 * 1024)))
    path = copy_of(base, "eyed3_picture")
    run(["eyeD3", "--no-color", "--to-v2.3", "-t", "After the picture", "-a", "Artist",
         "--add-image", cover + ":FRONT_COVER", path])
    data = open(path, "rb").read()
    check(data.find(b"APIC") < data.find(b"TIT2"), "eyeD3 wrote the picture first", "APIC before TIT2",
          (data.find(b"APIC"), data.find(b"TIT2")))
    judge("eyeD3 a 300 KB picture before the text", path)
    # Only a described comment, and a tag without any text field.
    path = copy_of(base, "eyed3_described_only")
    run(["eyeD3", "--no-color", "--to-v2.3", "-t", "T", "--add-comment", "Only described:desc", path])
    judge("eyeD3 a described comment alone", path)
    path = copy_of(base, "eyed3_no_fields")
    run(["eyeD3", "--no-color", "--to-v2.4", "--user-text-frame", "replaygain_track_gain:-6.00 dB", path])
    check(open(path, "rb").read(3) == b"ID3", "eyeD3 wrote a tag without text fields", b"ID3",
          open(path, "rb").read(3))
    judge("eyeD3 a tag without text fields", path, expected={})


def ffmpeg_files(base):
    for version in ("3", "4"):
        path = os.path.join(TMP, f"ffmpeg_v{version}.mp3")
        run(["ffmpeg", "-v", "quiet", "-y", "-i", base, "-c", "copy", "-id3v2_version", version,
             "-metadata", "title=Tïtle €", "-metadata", "artist=Artist", "-metadata", "album=Album",
             "-metadata", "date=2004-05-06", "-metadata", "track=3/9", "-metadata", "genre=Jazz",
             "-metadata", "comment=A comment", path])
        check(open(path, "rb").read(4) == b"ID3" + bytes([int(version)]), f"ffmpeg wrote ID3v2.{version}",
              b"ID3" + bytes([int(version)]), open(path, "rb").read(4))
        judge(f"ffmpeg ID3v2.{version}", path)


def lame_files(wav):
    fields = ["--tt", "Title", "--ta", "Ärtist", "--tl", "Album", "--ty", "2002", "--tc", "Comment", "--tn", "4/9",
              "--tg", "Blues"]
    cases = [("ID3v2 only", ["--id3v2-only"], "2"), ("UTF-16", ["--id3v2-only", "--id3v2-utf16"], "2"),
             ("ID3v2 beside ID3v1", ["--add-id3v2"], "1")]
    for name, options, version in cases:
        path = os.path.join(TMP, "lame_" + name.replace(" ", "_") + ".mp3")
        run(["lame", "--quiet", "-b", "64", *options, *fields, wav, path])
        data = open(path, "rb").read()
        check(data[:3] == b"ID3" and (data[-128:-125] == b"TAG") == (version == "1"),
              f"lame {name}: the tags it was asked for", version, (data[:3], data[-128:-125]))
        judge("lame " + name, path, version)


def hand_built(base):
    """Tags eyeD3 reads as the module should: 2.2, unsynchronised, extended
    headers; and a bad frame size, where the fields before it count."""
    audio = open(base, "rb").read()
    v22 = tag(2, frame(2, b"TT2", latin1("Title 2.2")) + frame(2, b"TP1", latin1("Artist")) +
              frame(2, b"TAL", latin1("Album")) + frame(2, b"TYE", latin1("1995")) +
              frame(2, b"COM", b"\x00eng\x00Comment") + frame(2, b"TRK", latin1("2")) + frame(2, b"TCO", latin1("(9)")))
    unsync = tag(3, unsynchronise(frame(3, b"TIT2", latin1("Tÿtle\xff")) + frame(3, b"TPE1", latin1("ÿÿ")) +
                                  frame(3, b"TCON", latin1("Pop"))), 0x80)
    extended23 = tag(3, struct.pack(">IHI", 6, 0, 0) + frame(3, b"TIT2", latin1("Extended 2.3")) +
                     frame(3, b"TRCK", latin1("12/14")), 0x40)
    extended24 = tag(4, syncsafe(6) + b"\x01\x00" + frame(4, b"TIT2", b"\x03Extended 2.4 \xc3\xa9") +
                     frame(4, b"TDRC", latin1("2010-01-01")), 0x40)
    cases = [("2.2", v22), ("2.3 unsynchronised", unsync), ("2.3 extended header", extended23),
             ("2.4 extended header", extended24)]
    for name, t in cases:
        path = os.path.join(TMP, "hand_" + name.replace(" ", "_") + ".mp3")
        with open(path, "wb") as f:
            f.write(t + audio)
        judge("by hand, " + name, path)
    bad = tag(3, frame(3, b"TIT2", latin1("Before")) + frame(3, b"TALB", latin1("Album")) +
              b"TPE1" + struct.pack(">I", 100000) + b"\x00\x00" + latin1("After"))
    path = os.path.join(TMP, "hand_bad_frame_size.mp3")
    with open(path, "wb") as f:
        f.write(bad + audio)
    # eyeD3 reads the frame that claims more than the tag holds up to the tag's
    # end; the module ends the reading there, with the fields read before it.
    judge("by hand, a bad frame size", path, expected={"DISP": b"Before", "INAM": b"Album", "IGNR": b"Other"})
    # A tag block whose texts are padded with blanks, as some taggers write them.
    block = (b"TAG" + b"Track Title".ljust(30) + b"Artist".ljust(30) + b"".ljust(30) + b"2001" +
             b"Comment".ljust(28) + b"\x00\x05" + bytes([200]))
    path = os.path.join(TMP, "hand_blank_padded_block.mp3")
    with open(path, "wb") as f:
        f.write(audio + block)
    judge("by hand, a tag block padded with blanks", path, "1")


def main():
    global PAGE
    os.makedirs(INIDIR, exist_ok=True)
    PAGE = ansi_code_page()
    print(f"ANSI code page of the prefix: {PAGE}")
    wav, base = make_base()
    return run_cases((("eyeD3", lambda: eyed3_files(base)), ("ffmpeg", lambda: ffmpeg_files(base)),
                      ("lame", lambda: lame_files(wav)), ("by hand", lambda: hand_built(base))))


if __name__ == "__main__":
    sys.exit(main())
