#!/usr/bin/env bash
# The release: builds like the main job (installing what is missing), then
# CPack makes out/zebmpeg-<version>-win32.zip from the build, with the
# module's debug symbols beside it in out/zebmpeg-<version>-win32.flt.debug.
# Idempotent: a second run builds nothing new and makes the same zip again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/build.sh --no-demo

config=build/cross/CPackConfig.cmake
# The package's name and folder as CPack itself has them.
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$config")
folder=$(sed -n 's/^set(CPACK_PACKAGE_DIRECTORY "\(.*\)")$/\1/p' "$config")
if [ -z "$name" ] || [ -z "$folder" ]; then
  echo "release: $config names no package" >&2
  exit 1
fi
rm -rf "$folder"
cpack --config "$config" >/dev/null
mkdir -p out
cp "$folder/$name.zip" "$folder/$name.flt.debug" out/
echo "released: out/$name.zip out/$name.flt.debug"
