#!/usr/bin/env python3
"""The release package as a user gets it: CPack makes the zip from this build,
it is unpacked into an empty folder, and what lies there is checked against
the build it came from, the engines it was linked with and the version the
project names.

usage: package_test.py --version V --engines PREFIX --cpack CPACK"""
import argparse
import base64
import html
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import wave
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from flthost import FILTER, flthost  # noqa: E402

BUILD = os.environ.get("ZEB_BUILD_DIR", "")
SOURCE = os.environ.get("ZEB_SOURCE_DIR", "")
TMP = os.environ.get("ZEB_TEST_TMP", "/tmp/package_test")
ARGS = None  # version, engines prefix and cpack, from the command line

RELEASE_FILES = {"zebmpeg.flt", "flthost.exe", "zebmpeg-help.html", "INSTALL.txt", "LICENSE", "THIRD-PARTY-NOTICES"}
TEXT_FILES = ["INSTALL.txt", "LICENSE", "THIRD-PARTY-NOTICES"]

CBR_128 = "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2"
CBR_192 = "44100,2,16000,0,70,192000,0,1,1,0,1,0,0,0,0,0,44100,2"
VBR_50 = "44100,2,16500,1,50,256000,0,0,0,0,1,0,0,0,0,0,44100,2"


class PeFile:
    """The parts of a 32-bit PE file the package is judged by: the COFF symbol
    count, the sections, the export and import directories."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.bytes = b = f.read()
        pe = self.u32(0x3C)
        if b[pe:pe + 4] != b"PE\0\0":
            raise ValueError("%s is no PE file" % path)
        coff = pe + 4
        _, count, _, symbols_at, self.symbol_count, optional_size, _ = struct.unpack_from("<HHIIIHH", b, coff)
        optional = coff + 20
        if self.u16(optional) != 0x10B:
            raise ValueError("%s is no PE32 file" % path)
        directory_count = self.u32(optional + 92)
        self.directories = [struct.unpack_from("<II", b, optional + 96 + 8 * i) for i in range(directory_count)]
        strings = symbols_at + 18 * self.symbol_count  # long section names live in the string table
        self.sections = []
        for i in range(count):
            at = optional + optional_size + 40 * i
            name = b[at:at + 8].rstrip(b"\0").decode("latin-1")
            if name.startswith("/"):
                start = strings + int(name[1:])
                name = b[start:b.index(b"\0", start)].decode("latin-1")
            vsize, va, raw_size, raw_at = struct.unpack_from("<IIII", b, at + 8)
            self.sections.append((name, va, max(vsize, raw_size), raw_at, raw_size))

    def u16(self, at):
        return struct.unpack_from("<H", self.bytes, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.bytes, at)[0]

    def offset(self, rva):
        for _, va, size, raw_at, _ in self.sections:
            if va <= rva < va + size:
                return raw_at + rva - va
        raise ValueError("RVA 0x%x lies in no section" % rva)

    def text(self, rva):
        at = self.offset(rva)
        return self.bytes[at:self.bytes.index(b"\0", at)].decode("latin-1")

    def section(self, name):
        for n, _, _, raw_at, raw_size in self.sections:
            if n == name:
                return self.bytes[raw_at:raw_at + raw_size]
        return None

    def exports(self):
        """(module name, ordinal base, [(ordinal, name, rva)])."""
        rva, _ = self.directories[0]
        at = self.offset(rva)
        name, base, functions, names, function_table, name_table, ordinal_table = struct.unpack_from(
            "<IIIIIII", self.bytes, at + 12)
        named = {}
        for i in range(names):
            index = self.u16(self.offset(ordinal_table) + 2 * i)
            named[index] = self.text(self.u32(self.offset(name_table) + 4 * i))
        table = [(base + i, named.get(i, ""), self.u32(self.offset(function_table) + 4 * i)) for i in range(functions)]
        return self.text(name), base, table

    def imports(self):
        """{DLL: [function names, '#n' for an import by ordinal]}."""
        rva, _ = self.directories[1]
        at = self.offset(rva)
        result = {}
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.bytes, at)
            if name == 0:
                return result
            functions = []
            thunk = self.offset(lookup or first)
            while self.u32(thunk):
                entry = self.u32(thunk)
                functions.append("#%d" % (entry & 0xFFFF) if entry & 0x80000000 else self.text(entry + 2))
                thunk += 4
            result[self.text(name)] = functions
            at += 20


def version_block(module):
    """The fixed file and product versions and the FileVersion and ProductVersion
    strings of the module's VERSIONINFO resource."""
    rsrc = module.section(".rsrc")
    at = rsrc.find(struct.pack("<I", 0xFEEF04BD))
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", rsrc, at)
    fixed = {"file": (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
             "product": (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)}
    strings = {}
    for key in ["FileVersion", "ProductVersion"]:
        label = key.encode("utf-16-le") + b"\0\0"
        at = rsrc.find(label) + len(label)
        while rsrc[at:at + 2] == b"\0\0":  # padding to the value's alignment
            at += 2
        end = at
        while rsrc[end:end + 2] != b"\0\0":
            end += 2
        strings[key] = rsrc[at:end].decode("utf-16-le")
    return fixed, strings


def run(cmd, cwd=None, timeout=180, env=None):
    done = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, env=env)
    return done.returncode, done.stdout.decode("latin-1").replace("\r", "")


def read_ini(path):
    """{section: {key: value}} of a settings file, bytes taken as Latin-1."""
    sections, current = {}, None
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[key] = value
    return sections


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(TMP, ignore_errors=True)
        cls.package_dir = os.path.join(TMP, "package")
        status, out = run([ARGS.cpack, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.package_dir])
        if status != 0:
            raise AssertionError("cpack failed:\n" + out)
        cls.name = "zebmpeg-%s-win32" % ARGS.version
        cls.zip = os.path.join(cls.package_dir, cls.name + ".zip")
        cls.symbols = os.path.join(cls.package_dir, cls.name + ".flt.debug")
        cls.unpacked = os.path.join(TMP, "unpacked")
        os.makedirs(cls.unpacked)
        with zipfile.ZipFile(cls.zip) as z:
            z.extractall(cls.unpacked)
        cls.module = PeFile(os.path.join(cls.unpacked, "zebmpeg.flt"))
        cls.built = PeFile(FILTER)

    def unpacked_file(self, name):
        return os.path.join(self.unpacked, name)

    def packaged_host(self, *args):
        """flthost from the zip with the module from the zip, run in their folder."""
        return flthost(*args, program="flthost.exe", cwd=self.unpacked, timeout=180)

    def built_host(self, *args):
        return flthost(*args, timeout=180)

    def folder(self, name):
        path = os.path.join(TMP, self._testMethodName, name)
        os.makedirs(path, exist_ok=True)
        return path

    def test_zip_holds_the_release_files_and_its_symbols_lie_beside_it(self):
        with zipfile.ZipFile(self.zip) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(set(z.namelist()), RELEASE_FILES)
        self.assertTrue(os.path.isfile(self.symbols), self.symbols)
        for name in TEXT_FILES:
            with open(self.unpacked_file(name), "rb") as f:
                text = f.read()
            with self.subTest(name=name):
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), "%s has lines not ended by CR LF" % name)
        with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
            license = f.read()
        with open(self.unpacked_file("LICENSE"), "rb") as f:
            self.assertEqual(f.read().replace(b"\r\n", b"\n"), license)

    def test_packaged_module_answers_the_capability_query_like_the_built_one(self):
        status, out = self.packaged_host("info", "zebmpeg.flt")
        self.assertEqual(status, 0, out)
        self.assertIn("result: 1155\n", out)
        _, expected = self.built_host("info", FILTER)
        drop_path = lambda text: re.sub(r"^filter: .*\n", "", text, flags=re.M)
        self.assertEqual(drop_path(out), drop_path(expected))

    def test_packaged_flthost_round_trips_a_file_as_the_built_module_does(self):
        source = os.path.join(self.folder("in"), "chord.wav")
        status, out = run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source,
                           "synth", "2", "sine", "440", "sine", "660", "gain", "-6"])
        self.assertEqual(status, 0, out)
        for label, config in [("CBR 128 kbit/s", CBR_128), ("VBR quality 50", VBR_50)]:
            with self.subTest(case=label):
                results = {}
                for who, host, module in [("packaged", self.packaged_host, "zebmpeg.flt"),
                                          ("built", self.built_host, FILTER)]:
                    folder = self.folder(who + "-" + label.split()[0])
                    mp3, wav = os.path.join(folder, "out.mp3"), os.path.join(folder, "back.wav")
                    status, out = host("--inidir", folder, "encode", module, source, mp3, "--config", config,
                                       "--title", "Release")
                    self.assertEqual(status, 0, "%s encode:\n%s" % (who, out))
                    status, out = host("--inidir", folder, "decode", module, mp3, wav)
                    self.assertEqual(status, 0, "%s decode:\n%s" % (who, out))
                    with open(mp3, "rb") as f, open(wav, "rb") as g:
                        results[who] = (f.read(), g.read())
                    if who == "packaged":
                        status, out = run(["mpg123", "-t", "-q", mp3])
                        self.assertEqual(status, 0, "mpg123 on the packaged module's file:\n" + out)
                        with wave.open(wav) as w:
                            got = (w.getnchannels(), w.getframerate(), w.getsampwidth())
                            frames = w.getnframes()
                        self.assertEqual(got, (2, 44100, 2))
                        # Two seconds, plus at most the encoder's delay and padding.
                        self.assertTrue(88200 <= frames <= 88200 + 3 * 1152, frames)
                self.assertEqual(results["packaged"][0], results["built"][0], "the MP3 files differ")
                self.assertEqual(results["packaged"][1], results["built"][1], "the decoded WAV files differ")

    def test_notices_name_the_engines_this_build_linked(self):
        with open(self.unpacked_file("THIRD-PARTY-NOTICES"), "rb") as f:
            notices = f.read().decode("utf-8").replace("\r\n", "\n")
        prefix = ARGS.engines
        with open(os.path.join(prefix, "VERSIONS")) as f:
            versions = dict(line.split() for line in f if line.strip())
        self.assertEqual(set(versions), {"mpg123", "lame"})
        # The upstream versions as the built libraries themselves carry them.
        with open(os.path.join(prefix, "lib", "pkgconfig", "libmpg123.pc")) as f:
            mpg123_upstream = re.search(r"^Version: (\S+)$", f.read(), re.M).group(1)
        with open(os.path.join(prefix, "lib", "libmp3lame.a"), "rb") as f:
            lame_upstream = re.search(rb"LAME(\d+\.\d+)", f.read()).group(1).decode()
        for package, upstream, title in [("mpg123", mpg123_upstream, "libmpg123"), ("lame", lame_upstream, "LAME")]:
            with self.subTest(package=package):
                version = versions[package]
                self.assertTrue(version.startswith(upstream + "-"), "%s %s was not built from %s" %
                                (package, upstream, version))
                self.assertIn("Debian source package %s %s\n" % (package, version), notices)
                self.assertIn(title, notices)
        with open(os.path.join(prefix, "SOURCES")) as f:
            sources = [line.split() for line in f if line.strip()]
        for package in versions:
            self.assertTrue(any(p == package and ".orig.tar." in name for p, _, _, name in sources),
                            "no checked source tarball of %s" % package)
        for package, version, digest, name in sources:
            self.assertEqual(version, versions[package])
            self.assertIn("  %s  %s\n" % (digest, name), notices)
        texts = 0
        for root, _, files in os.walk(os.path.join(prefix, "licenses")):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertIn(f.read().decode("utf-8"), notices, os.path.join(root, name))
                texts += 1
        self.assertGreaterEqual(texts, 2)
        for heading in ["GNU LESSER GENERAL PUBLIC LICENSE\n       Version 2.1",
                        "GNU LIBRARY GENERAL PUBLIC LICENSE\n\t\t       Version 2"]:
            self.assertIn(heading, notices)

    def test_packaged_module_is_stripped_and_keeps_the_built_interface(self):
        debug = lambda pe: [s[0] for s in pe.sections if s[0].startswith(".debug_")]
        self.assertGreater(self.built.symbol_count, 0, "the built module should keep its symbols")
        self.assertTrue(debug(self.built))
        self.assertEqual(self.module.symbol_count, 0)
        self.assertEqual(debug(self.module), [])
        self.assertEqual(PeFile(self.unpacked_file("flthost.exe")).symbol_count, 0)
        self.assertEqual(self.module.exports(), self.built.exports())
        self.assertEqual(self.module.imports(), self.built.imports())
        # Apart from the debug sections and the debug link, the same bytes.
        for name, *_ in self.module.sections:
            if name != ".gnu_debuglink":
                self.assertEqual(self.module.section(name), self.built.section(name), name)

    def test_debug_link_names_the_symbols_beside_the_zip(self):
        link = self.module.section(".gnu_debuglink")
        self.assertIsNotNone(link)
        name = link[:link.index(b"\0")].decode()
        crc_at = (len(name) + 1 + 3) // 4 * 4
        crc = struct.unpack_from("<I", link, crc_at)[0]
        self.assertEqual(name, os.path.basename(self.symbols))
        with open(self.symbols, "rb") as f:
            self.assertEqual(crc, zlib.crc32(f.read()))
        symbols = PeFile(self.symbols)
        self.assertGreater(symbols.symbol_count, 0)
        self.assertIn(".debug_info", [s[0] for s in symbols.sections])

    def test_one_version_in_the_resource_the_dialog_and_the_texts(self):
        major, minor, patch = (int(n) for n in ARGS.version.split("."))
        fixed, strings = version_block(self.module)
        self.assertEqual(fixed, {"file": (major, minor, patch, 0), "product": (major, minor, patch, 0)})
        self.assertEqual(strings, {"FileVersion": ARGS.version, "ProductVersion": ARGS.version})
        self.assertIn(b"Filter version %s\0" % ARGS.version.encode(), self.module.section(".rdata"))
        for name in ["INSTALL.txt", "THIRD-PARTY-NOTICES"]:
            with open(self.unpacked_file(name), "rb") as f:
                first = f.readline().decode()
            self.assertRegex(first, r"\b%s\b" % re.escape(ARGS.version), name)

    def test_help_page_lies_beside_the_module_and_tells_what_each_control_does(self):
        with open(self.unpacked_file("zebmpeg-help.html"), "rb") as f:
            page = f.read().decode("utf-8")
        self.assertTrue(page.startswith("<!DOCTYPE html>"), page[:80])
        text = html.unescape(re.sub(r"<[^>]+>", " ", re.sub(r'src="[^"]*"', "", page)))
        text = re.sub(r"\s+", " ", text)
        # Every control of both views and of Add Preset, by the name the dialog shows.
        for name in ["Presets", "Add", "Delete", "VBR (Variable Bitrate)", "CBR (Constant Bitrate)",
                     "Convert to Mono", "OK", "Cancel", "Help", "Advanced >>", "<< Simple", "Maximum Bandwidth",
                     "VBR Quality (1...100)", "CBR Bitrate", "Sample Rate", "Codec", "Allow Mid-Side Joint Stereo",
                     "Allow Intensity Joint Stereo", "Set 'Private' Bit", "Set 'Copyright' Bit",
                     "Set 'Original' Bit", "Padding", "Write CRC Checksums", "Add Preset"]:
            self.assertIn(name, text)
        self.assertNotIn("Where the code is", text, "the developers' part is not the users' help")
        # The pictures are inside the page: it is one file beside the module.
        pictures = re.findall(r'src="data:image/png;base64,([^"]+)"', page)
        self.assertEqual(len(pictures), 3)
        for picture in pictures:
            self.assertTrue(base64.b64decode(picture).startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertNotRegex(page, r'src="(?!data:)', "a picture the page would look for beside itself")
        with open(self.unpacked_file("INSTALL.txt"), "rb") as f:
            install = f.read().decode("utf-8")
        self.assertIn("zebmpeg-help.html", install)

    def test_an_upgrade_keeps_the_settings_keys_and_presets(self):
        # A settings file as an earlier version and its user left it: factory
        # preset 1 replaced, preset 2 deleted, a preset of their own.
        folder = self.folder("ini")
        ini = os.path.join(folder, "dovadu3.ini")
        lines = ["[Configurations]", "Key1=" + CBR_128, "Key2=" + CBR_192,
                 "Key3=22050,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1",
                 "[Presets2]", "Init=3", "Item1=" + CBR_192 + "\xa7Mine\xa7Not the factory's",
                 "Item3=" + VBR_50 + "\xa7Voice\xa7Kept",
                 "Item14=" + CBR_128 + "\xa7Radio\xa7Two\xb7Klines",
                 "[MP3 Filter]", "Advanced=1"]
        with open(ini, "wb") as f:
            f.write("\r\n".join(lines + [""]).encode("latin-1"))
        before = read_ini(ini)
        stereo, mono = os.path.join(folder, "stereo.wav"), os.path.join(folder, "mono.wav")
        mp3 = os.path.join(folder, "lame.mp3")
        for cmd in [["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", stereo, "synth", "1", "sine", "300"],
                    ["sox", "-R", "-n", "-r", "32000", "-c", "1", "-b", "16", mono, "synth", "1", "sine", "300"],
                    ["lame", "--quiet", "-b", "48", mono, mp3]]:
            status, out = run(cmd)
            self.assertEqual(status, 0, out)
        steps = [("encode", "zebmpeg.flt", stereo, os.path.join(folder, "key2.mp3"), "--key", "2"),
                 # Its settings are new: the open registers them under a free key.
                 ("decode", "zebmpeg.flt", mp3, os.path.join(folder, "lame.wav"))]
        if os.environ.get("DISPLAY"):
            # The dialog installs the factory presets into a file that has none.
            steps.append(("--answer", "ok", "--timeout", "100", "options", "zebmpeg.flt", "--key", "1",
                          "--rate", "44100", "--channels", "2"))
        for step in steps:
            status, out = self.packaged_host("--inidir", folder, *step)
            self.assertEqual(status, 0, "%s:\n%s" % (step[:5], out))
        after = read_ini(ini)
        self.assertEqual(after["Presets2"], before["Presets2"])
        for key, value in before["Configurations"].items():
            self.assertEqual(after["Configurations"].get(key), value, key)
        self.assertGreater(len(after["Configurations"]), len(before["Configurations"]),
                           "the decoded file's settings were not registered")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--engines", required=True)
    parser.add_argument("--cpack", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("ZEB_WINE", "ZEB_FLTHOST", "ZEB_FILTER", "ZEB_BUILD_DIR", "ZEB_SOURCE_DIR"):
        if not os.environ.get(name):
            sys.exit("%s is not set" % name)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
