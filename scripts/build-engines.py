#!/usr/bin/env python3
"""Builds libmpg123 and libmp3lame static for i686-w64-mingw32 from Debian's
source packages, with Debian's patches applied, into a cache outside the
clone. Prints the install prefix on its last line.

Beside the libraries the prefix keeps what a release must carry with them:
each package's licence files from its unpacked source (licenses/PACKAGE/),
and SOURCES, the sha256 of every source file that was checked before the
build, one "package version sha256 file" line each.

Our own patches (engines/patches/PACKAGE-*.patch) are applied after Debian's.

The cache key covers the source checksums from the package index, our
patches and this script itself, so a fresh clone reuses an earlier build and
any change to sources, patches or flags builds anew.

With --native, only libmp3lame is built, with our patches, for this machine
(position-independent, assertions kept as in Debian's own build): the native
tests and fuzz targets then run the same library code as the module."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TRIPLE = "i686-w64-mingw32"
CACHE = Path(os.environ.get("ZEB_CACHE_DIR", "/var/cache/zebmpeg"))
PATCHES = Path(__file__).resolve().parent.parent / "engines" / "patches"
NATIVE_LAME_CFLAGS = "-g -O2 -fPIC"

# Release builds (NDEBUG): an assertion that fails inside the host's process
# would end it, and lame's configure leaves them on by default.
ENGINES = {
    "mpg123": {
        "version_prefix": "1.31",
        "configure": ["--with-cpu=x86", "--disable-components", "--enable-libmpg123",
                      "--disable-shared", "--enable-static", "--disable-modules"],
        "cflags": "-O2 -DNDEBUG -msse2 -mfpmath=sse",
        "licenses": ["COPYING", "debian/copyright"],
    },
    "lame": {
        "version_prefix": "3.100",
        "configure": ["--disable-shared", "--enable-static", "--disable-frontend",
                      "--disable-decoder", "--disable-gtktest", "--disable-analyzer-hooks"],
        "cflags": "-O3 -DNDEBUG -msse2 -mfpmath=sse -ffast-math -fno-strict-aliasing",
        # LICENSE is LAME's own note on using the library in other programs.
        "licenses": ["COPYING", "LICENSE", "debian/copyright"],
    },
}


def own_patches(package):
    return sorted(PATCHES.glob(f"{package}-*.patch"))


def log(*args):
    print("build-engines:", *args, file=sys.stderr, flush=True)


def run(cmd, cwd=None, env=None, quiet=True):
    out = subprocess.DEVNULL if quiet else None
    subprocess.run(cmd, cwd=cwd, env=env, check=True, stdout=out)


def newest_source(package, prefix):
    """Version and sha256 list of the newest source stanza from the index."""
    text = subprocess.run(["apt-cache", "showsrc", package], check=True,
                          capture_output=True, text=True).stdout
    best = None
    for stanza in text.split("\n\n"):
        m = re.search(r"^Version: (\S+)", stanza, re.M)
        if not m or not m.group(1).startswith(prefix):
            continue
        sums = re.search(r"^Checksums-Sha256:\n((?: .*\n?)+)", stanza, re.M)
        files = {}
        if sums:
            for line in sums.group(1).splitlines():
                parts = line.split()
                if len(parts) == 3:
                    files[parts[2]] = parts[0]
        version = m.group(1)
        if best is None or subprocess.run(["dpkg", "--compare-versions", version, "gt", best[0]]).returncode == 0:
            best = (version, files)
    if best is None:
        sys.exit(f"build-engines: no {package} {prefix} source package in the index (deb-src lines?)")
    return best


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def fetch_and_unpack(package, version, index_sums, work):
    """The unpacked source and the sha256 of each file that was checked, in order."""
    dl = work / f"{package}-download"
    dl.mkdir()
    # apt-get reports failure when an upstream signature is missing; the checks below decide.
    subprocess.run(["apt-get", "source", "--download-only", f"{package}={version}"], cwd=dl,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dscs = list(dl.glob("*.dsc"))
    if len(dscs) != 1:
        sys.exit(f"build-engines: the .dsc of {package} {version} did not download")
    dsc = dscs[0]
    if sha256(dsc) != index_sums.get(dsc.name):
        sys.exit(f"build-engines: {dsc.name} does not match the package index")
    checked = [(dsc.name, index_sums[dsc.name])]
    text = dsc.read_text()
    block = re.search(r"^Checksums-Sha256:\n((?: .*\n?)+)", text, re.M).group(1)
    for line in block.splitlines():
        digest, _size, name = line.split()
        path = dl / name
        if not path.exists():
            if name.endswith(".asc"):
                log(f"{name}: upstream signature not available, checksums decide")
                continue
            sys.exit(f"build-engines: {name} did not download")
        if sha256(path) != digest:
            sys.exit(f"build-engines: {name} fails its sha256 from {dsc.name}")
        checked.append((name, digest))
    src = work / f"{package}-src"
    run(["dpkg-source", "--no-check", "-x", str(dsc), str(src)])
    for patch in own_patches(package):
        log(f"applying {patch.name}")
        run(["patch", "-p1", "--forward", "--quiet", "-i", str(patch)], cwd=src)
    return src, checked


def keep_licenses(package, recipe, src, prefix):
    for name in recipe["licenses"]:
        target = prefix / "licenses" / package / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(src / name, target)


def build(package, recipe, src, prefix, native=False):
    env = dict(os.environ)
    if native:
        env["CFLAGS"] = NATIVE_LAME_CFLAGS
        env["CC"] = "gcc"
        host = []
    else:
        env["CFLAGS"] = recipe["cflags"]
        env["CC"] = f"{TRIPLE}-gcc-win32" if shutil.which(f"{TRIPLE}-gcc-win32") else f"{TRIPLE}-gcc"
        host = [f"--host={TRIPLE}"]
    log(f"configuring {package}")
    run(["./configure", f"--prefix={prefix}"] + host + recipe["configure"], cwd=src, env=env)
    log(f"building {package}")
    jobs = str(os.cpu_count() or 2)
    if package == "lame":
        # Only the library: the frontend and the tests need more than a static lib.
        run(["make", "-j", jobs, "-C", "mpglib"], cwd=src, env=env) if (src / "mpglib").exists() else None
        run(["make", "-j", jobs, "-C", "libmp3lame"], cwd=src, env=env)
        run(["make", "-C", "libmp3lame", "install"], cwd=src, env=env)
        run(["make", "-C", "include", "install"], cwd=src, env=env)
    else:
        run(["make", "-j", jobs], cwd=src, env=env)
        run(["make", "install"], cwd=src, env=env)


def main():
    native = "--native" in sys.argv[1:]
    engines = {"lame": ENGINES["lame"]} if native else ENGINES
    script_hash = sha256(__file__)
    sources = {}
    key = hashlib.sha256(script_hash.encode())
    for package, recipe in engines.items():
        version, sums = newest_source(package, recipe["version_prefix"])
        sources[package] = (version, sums)
        key.update(f"{package} {version}\n".encode())
        for name in sorted(sums):
            key.update(f"{sums[name]} {name}\n".encode())
        for patch in own_patches(package):
            key.update(f"{sha256(patch)} {patch.name}\n".encode())
    prefix = CACHE / f"engines-{'native-' if native else ''}{key.hexdigest()[:20]}"
    stamp = prefix / ".complete"
    if stamp.exists():
        log(f"cached: {prefix}")
        print(prefix)
        return
    CACHE.mkdir(parents=True, exist_ok=True)
    if prefix.exists():
        shutil.rmtree(prefix)
    checked_lines = []
    with tempfile.TemporaryDirectory(dir=CACHE) as tmp:
        work = Path(tmp)
        for package, recipe in engines.items():
            version, sums = sources[package]
            log(f"fetching {package} {version}")
            src, checked = fetch_and_unpack(package, version, sums, work)
            build(package, recipe, src, prefix, native)
            keep_licenses(package, recipe, src, prefix)
            checked_lines += [f"{package} {version} {digest} {name}\n" for name, digest in checked]
    (prefix / "VERSIONS").write_text("".join(f"{p} {v}\n" for p, (v, _) in sources.items()))
    (prefix / "SOURCES").write_text("".join(checked_lines))
    stamp.write_text("ok\n")
    log(f"built into {prefix}")
    print(prefix)


if __name__ == "__main__":
    main()
