#!/usr/bin/env bash
# The main job: installs what is missing, builds the engines and the filter,
# leaves out/zebmpeg.flt and out/flthost.exe, then runs a round trip of a
# generated sound through the real module (skip it with --no-demo).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
demo=1
[ "${1:-}" = "--no-demo" ] && demo=0

bash scripts/setup.sh
prefix=$(python3 scripts/build-engines.py | tail -n 1)

# In CI a compiler warning stops the build; a developer's build shows it.
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake --no-warn-unused-cli -S . -B build/cross -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DZEB_ENGINES_PREFIX="$prefix" -DZEB_WERROR=$werror >/dev/null
cmake --build build/cross
mkdir -p out
cp build/cross/filter/zebmpeg.flt out/zebmpeg.flt
cp build/cross/host/flthost.exe out/flthost.exe
echo "built: out/zebmpeg.flt out/flthost.exe"

if [ "$demo" = 1 ]; then
  bash scripts/demo.sh
fi
