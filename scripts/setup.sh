#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: a second run finds everything in place and does nothing.
set -euo pipefail

if [ "$(id -u)" != 0 ]; then
  echo "setup: run as root (it installs Debian packages)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # cross toolchain and build tools
  g++-mingw-w64-i686 binutils-mingw-w64-i686 cmake ninja-build make pkg-config
  dpkg-dev build-essential file
  # native build of the portable code, its sanitizers and fuzzers
  g++ clang libclang-rt-14-dev libmpg123-dev libmp3lame-dev
  googletest libgtest-dev libbenchmark-dev
  # wine and a display for the dialogs
  wine wine32:i386 xvfb xauth x11-apps imagemagick
  # judges and makers of test files
  lame mpg123 sox ffmpeg mp3val eyed3 mp3check python3 python3-mutagen espeak-ng
  # more taggers and readers of ID3v2 for the tag judge: id3lib, TagLib, kid3
  id3v2 python3-taglib kid3-cli
  python3-matplotlib
  # GNU time: a process's own peak memory, for flthost's memory test and benchmark
  time
  # the benchmark's fair anchor: Debian's own 32-bit builds of the engines,
  # driven by a native i386 program beside the amd64 ones above
  gcc-i686-linux-gnu g++-i686-linux-gnu libmpg123-dev:i386 libmp3lame-dev:i386
)

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

# deb-src lines, so that the engines can be fetched as Debian source packages.
src_list=/etc/apt/sources.list.d/zeb-deb-src.sources
if [ ! -f "$src_list" ]; then
  cat > "$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ] || [ ! -d /var/lib/apt/lists ] \
   || [ -z "$(ls /var/lib/apt/lists/*Sources* 2>/dev/null)" ]; then
  apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The win32 thread model keeps winpthread out of the module's imports.
for tool in gcc g++; do
  if [ -x "/usr/bin/i686-w64-mingw32-$tool-win32" ]; then
    update-alternatives --set "i686-w64-mingw32-$tool" "/usr/bin/i686-w64-mingw32-$tool-win32" >/dev/null 2>&1 || true
  fi
done
echo "setup: all packages present"
