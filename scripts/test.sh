#!/usr/bin/env bash
# The whole test suite: the portable code natively under AddressSanitizer and
# UBSan, its threaded tests under ThreadSanitizer, then everything in the cross
# build against the real module under wine.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)
results=$PWD/build

# The builds, then the tests. Dialogs and message boxes need a display:
# without one (and always in CI) the tests run again under xvfb-run, which
# picks a free display, and the builds are not repeated there.
if [ -z "${ZEB_TESTS_ONLY:-}" ]; then
  # In CI every build treats a compiler warning as an error (build.sh too).
  werror=-DZEB_WERROR=OFF
  [ -n "${CI:-}" ] && werror=-DZEB_WERROR=ON
  bash scripts/build.sh --no-demo || exit 1
  cmake -S . -B build/native -G Ninja -DZEB_NATIVE=ON -DCMAKE_BUILD_TYPE=Debug $werror >/dev/null || exit 1
  cmake --build build/native || exit 1
  # The threaded tests of the portable code under ThreadSanitizer (not together with ASan).
  cmake -S . -B build/tsan -G Ninja -DZEB_NATIVE=ON -DZEB_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $werror >/dev/null || exit 1
  cmake --build build/tsan || exit 1
  # The parsers' fuzz targets: clang with libFuzzer, run briefly over their seeds.
  cmake -S . -B build/fuzz -G Ninja -DZEB_NATIVE=ON -DZEB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $werror \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
  cmake --build build/fuzz || exit 1
  if [ -z "${DISPLAY:-}" ] || [ -n "${CI:-}" ]; then
    ZEB_TESTS_ONLY=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0"
  fi
fi

export WINEPREFIX="$PWD/build/wineprefix"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
rm -f "$results"/{native,tsan,fuzz,cross,cross-again}-results.xml

echo "== native tests (ASan, UBSan)"
ctest --test-dir build/native -j "$jobs" --output-on-failure --output-junit "$results/native-results.xml" 2>&1 |
  tee build/native-ctest.log
echo "== threaded tests (TSan)"
ctest --test-dir build/tsan -j "$jobs" --output-on-failure --output-junit "$results/tsan-results.xml" 2>&1 |
  tee build/tsan-ctest.log
echo "== fuzz targets, short runs"
ctest --test-dir build/fuzz -j "$jobs" --output-on-failure --output-junit "$results/fuzz-results.xml" 2>&1 |
  tee build/fuzz-ctest.log
echo "== tests against the module under wine"
# The first process of a prefix fixes the display for every later one, so a
# server left over from a run without a display is ended first. Then one
# server is kept up for the whole run, with wine's own services started
# before the tests, so that no test races their start-up.
wineserver -k >/dev/null 2>&1 || true
bash scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
bash scripts/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
# Under heavy parallel load wine now and then loses a process at start-up or
# exit (a hang before main, a wrong exit status after the last line). Only a
# test whose results show that is run once more (scripts/test_results.py
# decides); one whose assertion failed or that stopped short never is. The
# summary names every rerun, and both runs are in the logs. Output is cut at
# its head, if at all, so that a failed test's last lines survive.
wine_jobs=$(( jobs > 8 ? 8 : jobs ))
wine_ctest=(ctest --test-dir build/cross --output-on-failure --timeout 900 --test-output-truncation head)
"${wine_ctest[@]}" -j "$wine_jobs" --output-junit "$results/cross-results.xml" 2>&1 | tee build/cross-ctest.log
again=$(python3 scripts/test_results.py reruns "$results/cross-results.xml")
if [ -n "$again" ]; then
  echo "== run again: $again"
  "${wine_ctest[@]}" -j "$wine_jobs" -R "$again" --output-junit "$results/cross-again-results.xml" 2>&1 |
    tee build/cross-again-ctest.log
fi

# Every rerun, then "N passed, N failed"; the run fails when anything failed.
echo
python3 scripts/test_results.py summary "$results/native-results.xml" "$results/tsan-results.xml" \
  "$results/fuzz-results.xml" \
  "$results/cross-results.xml" --rerun "$results/cross-results.xml" "$results/cross-again-results.xml"
exit $?
