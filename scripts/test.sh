#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds, checks that the sources
# are as clang-format writes them, and runs every test, then the checks that need the whole
# build: the Windows build (cross-built into build-win/, its zip checked, a whole backup of
# its pakdump.exe and its unit tests run under Wine), the package (unpacked into a throw-away
# root, never installed), the test suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short faulty-line soak and a short run of
# every fuzz target. Set PV_QUICK=1 to run the ordinary test suite only (the Wine tests in it
# then run only if build-win/ is built); arguments go to that suite's ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The sources as clang-format writes them (fails at once, before the long runs).
bash scripts/check-format.sh
export QT_QPA_PLATFORM=offscreen
if [ "${PV_QUICK:-0}" = 1 ]; then
  ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 "$@"
  exit 0
fi

# One Wine prefix for the run, made once (a first start takes its time) and shared by the
# whole backup under Wine and the Windows build's unit tests.
# Wine reads the host's locale for the words it hands its programs: UTF-8, whatever the
# machine was given.
wine_locale=(env LC_ALL=C.UTF-8)
export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
# (Each step's failure is returned by hand: the function also runs inside an && list, where
# set -e does not act.)
windows_build() {
  bash scripts/build-windows.sh --build build-win || return 1
  rm -rf "$WINEPREFIX"
  "${wine_locale[@]}" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || { echo "wineboot -i failed" >&2; return 1; }
  /usr/lib/wine/wineserver64 -w || return 1
}
# tests/wine: each program's tests one after the other (one COM1, one prefix).
wine_backup() {
  local status=0
  for t in build/tests/wine_*_test; do "$t" || status=1; done
  return "$status"
}
if [ $# -gt 0 ]; then
  windows_build
  ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 "$@"
else
  # The suite spends its time waiting on lines and time-outs, not on the processor: the
  # Windows build is made beside it, and the whole backup under Wine (itself mostly waiting
  # for Wine's starts and the link's give-up time) runs there too. Its report follows the
  # suite's.
  (windows_build && wine_backup) >build/windows-tests.log 2>&1 &
  windows_run=$!
  suite=0
  # The suite leaves out the tests under Wine: the Windows build they run is still being
  # made, and under CI a missing build fails them rather than skipping them.
  ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 -LE wine || suite=$?
  windows=0
  wait "$windows_run" || windows=$?
  cat build/windows-tests.log
  [ "$windows" -eq 0 ] || echo "test.sh: the Windows build or the backup under Wine failed" >&2
  [ "$suite" -eq 0 ] && [ "$windows" -eq 0 ] || exit 1
fi
"${wine_locale[@]}" ctest --test-dir build-win --output-on-failure -j"$(nproc)" --timeout 300
bash scripts/package-check.sh
bash scripts/soak.sh --sample --no-build
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${PV_FUZZ_SECONDS:-10}"
