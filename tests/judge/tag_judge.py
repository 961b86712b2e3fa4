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
and with ffprobe wherever ffprobe and eyeD3 agree.

Then the tag-only update on files that begin with an ID3v2 tag (2.2 by
hand, 2.3 and 2.4 by mutagen and eyeD3, with and without padding, a 1 MB
picture, a 60-character title the user leaves alone; a 2.3 year in a TDRC
frame; plain comments in two languages) and by id3lib, TagLib, kid3-cli,
ffmpeg and lame: flthost sends back the fields it was shown with one edit
or one field cleared, and eyeD3, mutagen and TagLib must read the new value
from the ID3v2 tag and the old one of every other field, the audio must keep
its bytes and every frame of another field its bytes. On a small filesystem that fills, and in a folder where no file
can be created, the file keeps its bytes but for the tag block."""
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
    run(["sox", "-R", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "1", "sine", "440", "vol", "0.5"])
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


# ---------------------------------------------------------------- updates

# mutagen's, eyeD3's and TagLib's reading of the ID3v2 tag, by eyeD3's interpreter.
ID3V2_READER = r"""
import json, logging, sys
import eyed3, eyed3.id3, mutagen.id3, taglib
logging.disable(logging.WARNING)
t = eyed3.load(sys.argv[1], tag_version=eyed3.id3.ID3_V2).tag
plain = [c.text for c in t.comments if not c.description]
e = {"title": t.title or "", "artist": t.artist or "", "album": t.album or "",
     "year": str(t.recording_date or t.release_date or "")[:4], "track": t.track_num[0] or 0,
     "comment": plain[0] if plain else "", "genre": None if t.genre is None else t.genre.id}
m = mutagen.id3.ID3(sys.argv[1], load_v1=False)
def text(key):
    return str(m[key].text[0]) if key in m and m[key].text else ""
year = text("TDRC") or text("TYER") or text("TYE")
comments = [c.text[0] for c in m.getall("COMM") if not c.desc and c.text]
genres = m["TCON"].genres if "TCON" in m else []
track = text("TRCK").split("/")[0]
u = {"title": text("TIT2"), "artist": text("TPE1"), "album": text("TALB"), "year": str(year)[:4],
     "track": int(track) if track.isdigit() else 0, "comment": comments[0] if comments else "",
     "genre": genres[0] if genres else None}
f = taglib.File(sys.argv[1])
p = f.tags
f.close()
def first(key):
    return p[key][0] if p.get(key) else ""
track = first("TRACKNUMBER").split("/")[0]
g = {"title": first("TITLE"), "artist": first("ARTIST"), "album": first("ALBUM"), "year": first("DATE")[:4],
     "track": int(track) if track.isdigit() else 0, "comment": first("COMMENT"), "genre": first("GENRE") or None}
print(json.dumps({"eyed3": e, "mutagen": u, "taglib": g, "version": list(m.version)}))
"""

# A file tagged by mutagen: argv path, version, padding ("none" or bytes), picture size, then field=value pairs.
MUTAGEN_WRITER = r"""
import sys, mutagen.id3 as id3
path, version, padding, picture = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
t = id3.ID3()
frames = {"title": id3.TIT2, "artist": id3.TPE1, "album": id3.TALB, "track": id3.TRCK, "genre": id3.TCON}
for pair in sys.argv[5:]:
    key, value = pair.split("=", 1)
    if key == "year":
        t.add(id3.TDRC(encoding=3, text=value))
    elif key.startswith("comment"):
        t.add(id3.COMM(encoding=3, lang=key[8:] or "eng", desc="", text=value))
    else:
        t.add(frames[key](encoding=3, text=value))
if picture:
    t.add(id3.APIC(encoding=0, mime="image/jpeg", type=3, desc="cover", data=bytes(i * 31 % 251 for i in range(picture))))
t.add(id3.TXXX(encoding=0, desc="replaygain_track_gain", text="-6.00 dB"))
t.add(id3.PRIV(owner="zebtest", data=b"\x00\x01private"))
t.add(id3.COMM(encoding=0, lang="eng", desc="iTunNORM", text=" 00000A1B"))
t.save(path, v2_version=version, padding=(lambda info: 0) if padding == "none" else (lambda info: int(padding)))
"""


def id3v2_reads(path):
    return json.loads(run(eyed3_interpreter() + ["-c", ID3V2_READER, path]).stdout or b"null")


def id3v2_frames(data):
    """The tag's frames as stored, and the tag's size; 2.2 to 2.4, without unsynchronisation."""
    major, size = data[3], 10 + sum((b & 0x7F) << (7 * (3 - i)) for i, b in enumerate(data[6:10]))
    at, frames, header = 10, [], 6 if major == 2 else 10
    while at + header <= size and data[at] != 0:
        if major == 2:
            n = int.from_bytes(data[at + 3:at + 6], "big")
        elif major == 3:
            n = int.from_bytes(data[at + 4:at + 8], "big")
        else:
            n = sum((b & 0x7F) << (7 * (3 - i)) for i, b in enumerate(data[at + 4:at + 8]))
        frames.append(data[at:at + header + n])
        at += header + n
    return frames, size


FIELD_IDS = {"title": (b"TT2", b"TIT2"), "artist": (b"TP1", b"TPE1"), "album": (b"TAL", b"TALB"),
             "year": (b"TYE", b"TYER", b"TDRC"), "comment": (b"COM", b"COMM"), "track": (b"TRK", b"TRCK"),
             "genre": (b"TCO", b"TCON")}
RETAG_OPTIONS = {"DISP": "--title", "IART": "--artist", "INAM": "--album", "ICMT": "--comment", "ICRD": "--year",
                 "ISBJ": "--track", "IGNR": "--genre"}
CHUNK_OF = {"title": "DISP", "artist": "IART", "album": "INAM", "comment": "ICMT", "year": "ICRD",
            "track": "ISBJ", "genre": "IGNR"}


def retag_args(chunks):
    """flthost's retag options for the chunks a host sends back."""
    args = []
    for chunk, text in chunks.items():
        args += [RETAG_OPTIONS[chunk], text.decode(f"cp{PAGE}")]
    return args


def expected_reading(before, field, value):
    """What the readers should see after the edit: their reading before, with
    the edited field's new value (None for a cleared one)."""
    want = dict(before)
    if field == "genre":
        want["genre"] = value
    elif field == "track":
        want["track"] = int(value) if value else 0
    else:
        want[field] = value or ""
    return want


def judge_update(name, path, field, value, grows=None):
    """Sends back the shown fields with one changed (value) or cleared (None),
    then judges the file with eyeD3, mutagen, its audio and its frames."""
    before = open(path, "rb").read()
    read_before = id3v2_reads(path)
    status, shown = host_chunks(path)
    check(status == 0, name + ": flthost tags", 0, status)
    chunk = CHUNK_OF[field]
    sent = dict(shown)
    if value is None:
        sent.pop(chunk, None)
    else:
        sent[chunk] = (GENRES[value] if field == "genre" else value).encode(f"cp{PAGE}")
    result = flthost("retag", FILTER, path, *retag_args(sent), inidir=INIDIR, answer="ok")
    check(result.status == 0, name + ": flthost retag", 0, result.output[-300:])
    after = open(path, "rb").read()
    read_after = id3v2_reads(path)
    for reader in ("eyed3", "mutagen", "taglib"):
        old = read_before[reader]
        if reader != "eyed3" and field == "genre" and value is not None:
            value_seen = GENRES[value]
        else:
            value_seen = value
        want = expected_reading(old, field, value_seen)
        if reader == "mutagen" and field == "genre" and value is None:
            want["genre"] = None
        check(read_after[reader] == want, f"{name}: {reader} reads", want, read_after[reader])
    old_frames, old_size = id3v2_frames(before)
    new_frames, new_size = id3v2_frames(after)
    if grows is not None:
        check((new_size > old_size) == grows, name + ": tag written anew" if grows else name + ": tag in place",
              grows, (old_size, new_size))
    audio = before[old_size:-128] if before[-128:-125] == b"TAG" else before[old_size:]
    check(after[new_size:-128] == audio, name + ": audio bytes", len(audio), len(after) - 128 - new_size)
    check(after[-128:-125] == b"TAG", name + ": tag block", b"TAG", after[-128:-125])
    ids = FIELD_IDS[field]
    for f in old_frames:
        if f[:4].rstrip(b"\0") in ids or f[:3] in ids and before[3] == 2:
            continue
        check(f in new_frames, f"{name}: frame {f[:4]!r} of {len(f)} bytes kept", True, False)
    check(not os.path.exists(path + ".~zeb.tmp"), name + ": no temporary left", False, True)


def mutagen_file(base, name, version, padding, picture=0, title="A title of sixty characters that the user leaves alone",
                 more=()):
    path = copy_of(base, "update_" + name)
    fields = ["title=" + title, "artist=Ärtist", "album=Album", "year=1999", "track=4/9", "genre=Rock",
              "comment=Plain comment", *more]
    result = run(eyed3_interpreter() + ["-c", MUTAGEN_WRITER, path, str(version), padding, str(picture), *fields])
    check(result.returncode == 0, name + ": mutagen wrote the tag", 0, result.stderr[-300:])
    return path


def update_cases(base):
    cases = [
        # name, version, padding, picture, field, value, grows, more fields
        ("2.3 album in the padding, 1 MB picture", 3, "1024", 1 << 20, "album", "New album", False),
        # mutagen keeps a TDRC in a 2.3 tag, where 2.3 readers look for TYER.
        ("2.3 year of a TDRC frame", 3, "64", 0, "year", "2011", False),
        # Readers show the first comment without a description, whatever its language.
        ("2.4 comment cleared beside another language's", 4, "64", 0, "comment", None, False,
         ["comment:fra=Commentaire"]),
        ("2.4 title, no padding, shorter", 4, "none", 0, "title", "New title €", False),
        ("2.4 artist, no padding, longer", 4, "none", 0, "artist", "Ärtist Ñew and longer", True),
        ("2.4 year", 4, "64", 0, "year", "2011", False),
        ("2.3 comment", 3, "64", 0, "comment", "New comment €", False),
        ("2.4 track", 4, "64", 0, "track", "12", False),
        ("2.3 genre", 3, "64", 0, "genre", 8, False),
        ("2.4 album cleared", 4, "64", 0, "album", None, False),
        ("2.3 comment cleared", 3, "none", 0, "comment", None, False),
    ]
    for name, version, padding, picture, field, value, grows, *more in cases:
        path = mutagen_file(base, re.sub(r"\W+", "_", name), version, padding, picture, more=more[0] if more else ())
        judge_update("mutagen " + name, path, field, value, grows)
    for version, field, value in (("2.3", "year", "2004"), ("2.4", "comment", "Edited")):
        path = copy_of(base, f"update_eyed3_{version}")
        run(["eyeD3", "--no-color", f"--to-v{version}", "-t", "Title", "-a", "Artist", "-A", "Album",
             "--recording-date", "1999", "-n", "3", "-G", "Jazz", "-c", "Plain", path])
        judge_update(f"eyeD3 {version} {field}", path, field, value)
    audio = open(base, "rb").read()
    v22 = tag(2, frame(2, b"TT2", latin1("Title 2.2")) + frame(2, b"TP1", latin1("Artist")) +
              frame(2, b"TAL", latin1("Album")) + frame(2, b"TXX", b"\x00gain\x00-3 dB"), padding=0)
    path = os.path.join(TMP, "update_hand_2.2.mp3")
    with open(path, "wb") as f:
        f.write(v22 + audio)
    judge_update("by hand 2.2 artist", path, "artist", "A longer artist name", True)


# A file tagged by TagLib, which writes ID3v2.4 and an ID3v1 tag beside it.
TAGLIB_WRITER = r"""
import sys, taglib
f = taglib.File(sys.argv[1])
f.tags.update({"TITLE": ["A title of sixty characters that the user leaves alone"], "ARTIST": ["Ärtist"],
               "ALBUM": ["Album"], "DATE": ["2005"], "TRACKNUMBER": ["2/5"], "GENRE": ["Blues"],
               "COMMENT": ["Plain"], "ALBUMARTIST": ["Album Artist"], "REPLAYGAIN_TRACK_GAIN": ["-3 dB"]})
f.save()
f.close()
"""


def tagger_updates(base, wav):
    """One edit on files from the other taggers Debian has: id3lib (2.3 with
    an ID3v1 tag beside it), TagLib (2.4 and ID3v1), kid3-cli (2.3, its genre
    as a name), ffmpeg (2.3 with a picture) and lame (2.3 padded, and ID3v1).
    The host is shown the ID3v1 tag where there is one."""
    cover = os.path.join(TMP, "tagger_cover.jpg")
    run(["ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1", cover])

    def ffmpeg(path):
        return run(["ffmpeg", "-v", "quiet", "-y", "-i", base, "-i", cover, "-map", "0", "-map", "1", "-c", "copy",
                    "-id3v2_version", "3", "-metadata", "title=Tïtle €", "-metadata", "artist=Artist",
                    "-metadata", "album=Album", "-metadata", "date=2004", "-metadata", "track=3/9",
                    "-metadata", "genre=Jazz", path])

    def id3lib(path):
        return run(["id3v2", "-a", "Artist", "-A", "Album", "-t", "Title by id3lib", "-c", "Comment", "-g", "17",
                    "-y", "1998", "-T", "3/10", "--TXXX", "gain:-3 dB", path])

    def kid3(path):
        return run(["kid3-cli", "-c", "set title 'Kid title'", "-c", "set artist 'Ärtist'", "-c", "set album Album",
                    "-c", "set date 2003", "-c", "set comment Plain", "-c", "set genre Rock", "-c", "set track 3",
                    "-c", "save", path])

    def lame(path):
        return run(["lame", "--quiet", "-b", "64", "--add-id3v2", "--pad-id3v2-size", "200", "--tt", "Title",
                    "--ta", "Ärtist", "--tl", "Album", "--ty", "2002", "--tc", "Comment", "--tn", "4/9", "--tg", "Blues",
                    wav, path])

    cases = [
        # name, tagger, field, value
        ("id3lib 2.3 and ID3v1, album", id3lib, "album", "New album"),
        ("TagLib 2.4 and ID3v1, title", lambda path: run(eyed3_interpreter() + ["-c", TAGLIB_WRITER, path]), "title",
         "New title €"),
        ("kid3-cli 2.3, genre", kid3, "genre", 8),
        ("ffmpeg 2.3, year", ffmpeg, "year", "2011"),
        ("lame 2.3 padded and ID3v1, artist cleared", lame, "artist", None),
    ]
    for name, tagger, field, value in cases:
        path = copy_of(base, "tagger_" + re.sub(r"\W+", "_", name))
        result = tagger(path)
        check(result.returncode == 0 and open(path, "rb").read(3) == b"ID3", name + ": the tagger wrote ID3v2", 0,
              result.stderr[-300:])
        judge_update(name, path, field, value)


def update_faults(base):
    """A filesystem that fills, and a folder where nothing can be created: the
    file keeps every byte but for the tag block, or every byte when even the
    block finds no room; no temporary is left."""
    if os.geteuid() != 0:
        print("update faults: skipped, mounting a small filesystem needs root")
        return
    mount = os.path.join(TMP, "small")
    os.makedirs(mount, exist_ok=True)
    cases = [
        # name, filesystem size, filler bytes, immutable folder, block written
        ("a filesystem that fills during the rewrite", "1600k", 0, False, True),
        ("a full filesystem", "1600k", None, False, False),
        ("a folder where no file can be created", "4m", 0, True, True),
    ]
    for name, size, filler, immutable, block in cases:
        run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", mount])
        try:
            folder = os.path.join(mount, "music")
            os.makedirs(folder)
            path = mutagen_file(base, "fault", 4, "none", 1 << 20)
            shutil.move(path, os.path.join(folder, "song.mp3"))
            path = os.path.join(folder, "song.mp3")
            # Whole pages: the tag block cannot slip into the last page's slack.
            with open(path, "ab") as f:
                f.write(bytes(-os.path.getsize(path) % 4096))
            before = open(path, "rb").read()
            if filler is None:
                fd = os.open(os.path.join(mount, "filler"), os.O_WRONLY | os.O_CREAT)
                try:
                    for chunk in (65536, 1):
                        try:
                            while True:
                                os.write(fd, bytes(chunk))
                        except OSError:
                            pass
                finally:
                    os.close(fd)
            if immutable:
                run(["chattr", "+i", folder])
            status, shown = host_chunks(path)
            sent = dict(shown, INAM=b"A much longer album name")
            result = flthost("retag", FILTER, path, *retag_args(sent), inidir=INIDIR, answer="ok")
            check(result.status == 0, name + ": flthost retag", 0, result.output[-300:])
            after = open(path, "rb").read()
            want = before + (after[-128:] if block else b"")
            check(after == want, name + ": the file keeps its bytes", len(want), len(after))
            if block:
                check(after[-128:-125] == b"TAG" and after[-65:-41] == b"A much longer album name",
                      name + ": the tag block", b"TAG", after[-128:])
            check(os.listdir(folder) == ["song.mp3"], name + ": no temporary left", ["song.mp3"], os.listdir(folder))
        finally:
            run(["chattr", "-i", os.path.join(mount, "music")])
            run(["umount", mount])


def main():
    global PAGE
    os.makedirs(INIDIR, exist_ok=True)
    PAGE = ansi_code_page()
    print(f"ANSI code page of the prefix: {PAGE}")
    wav, base = make_base()
    return run_cases((("eyeD3", lambda: eyed3_files(base)), ("ffmpeg", lambda: ffmpeg_files(base)),
                      ("lame", lambda: lame_files(wav)), ("by hand", lambda: hand_built(base)),
                      ("updates", lambda: update_cases(base)), ("tagger updates", lambda: tagger_updates(base, wav)),
                      ("update faults", lambda: update_faults(base))))


if __name__ == "__main__":
    sys.exit(main())
