#!/usr/bin/env bash
# The whole test suite: the portable code natively under AddressSanitizer and
# UBSan, then everything in the cross build against the real module under wine.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/build.sh --no-demo || exit 1
jobs=$(nproc)

cmake -S . -B build/native -G Ninja -DZEB_NATIVE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null || exit 1
cmake --build build/native || exit 1
# The parsers' fuzz targets: clang with libFuzzer, run briefly over their seeds.
cmake -S . -B build/fuzz -G Ninja -DZEB_NATIVE=ON -DZEB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build build/fuzz || exit 1

# Dialogs and message boxes need a display; a private Xvfb serves the run.
xvfb_pid=
if [ -z "${DISPLAY:-}" ] || [ -n "${CI:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
  done
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  sleep 1
fi
cleanup() {
  WINEPREFIX="$PWD/build/wineprefix" wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

status=0
echo "== native tests (ASan, UBSan)"
ctest --test-dir build/native -j "$jobs" --output-on-failure 2>&1 | tee build/native-ctest.log || status=1
[ "${PIPESTATUS[0]}" = 0 ] || status=1
echo "== fuzz targets, short runs"
ctest --test-dir build/fuzz -j "$jobs" --output-on-failure 2>&1 | tee build/fuzz-ctest.log
[ "${PIPESTATUS[0]}" = 0 ] || status=1
echo "== tests against the module under wine"
# The first process of a prefix fixes the display for every later one, so a
# server left over from a run without a display is ended first. Then one
# server is kept up for the whole run, with wine's own services started
# before the tests, so that no test races their start-up.
export WINEPREFIX="$PWD/build/wineprefix"
wineserver -k >/dev/null 2>&1 || true
bash scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
bash scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
# Under heavy parallel load wine now and then loses a process at start-up or
# exit (a hang before main, a wrong exit status after the last line); a test
# is run again once before it counts as failed, so only a repeatable failure
# fails the run. Both tries are in the log.
wine_jobs=$(( jobs > 8 ? 8 : jobs ))
ctest --test-dir build/cross -j "$wine_jobs" --output-on-failure --timeout 900 --repeat until-pass:2 2>&1 | tee build/cross-ctest.log
[ "${PIPESTATUS[0]}" = 0 ] || status=1

count() { sed -n -E "s/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/p" "$1" | tail -n 1; }
read -r nf nt < <(count build/native-ctest.log; echo "0 0")
read -r ff ft < <(count build/fuzz-ctest.log; echo "0 0")
read -r cf ct < <(count build/cross-ctest.log; echo "0 0")
failed=$((nf + ff + cf))
passed=$((nt - nf + ft - ff + ct - cf))
echo
echo "${passed} passed, ${failed} failed"
[ "$failed" = 0 ] || status=1
exit $status
