#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test, then
# the checks that need the whole build: the Windows build (cross-built into build-win/, its
# unit tests run under Wine, its zip checked), the package (unpacked into a throw-away root,
# never installed), the test suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# a short faulty-line soak and a short run of every fuzz target. Set PV_QUICK=1 to run the
# ordinary test suite only (the Wine tests in it then run only if build-win/ is built).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
if [ "${PV_QUICK:-0}" != 1 ]; then
  bash scripts/build-windows.sh --build build-win
  # One Wine prefix for the run, made here once (a first start takes its time) and shared by
  # the whole backup under Wine in the suite and the Windows build's own tests.
  export WINEPREFIX="$PWD/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  rm -rf "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver64 -w
fi
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 "$@"
[ "${PV_QUICK:-0}" = 1 ] && exit 0
ctest --test-dir build-win --output-on-failure -j"$(nproc)" --timeout 300
bash scripts/package-check.sh
bash scripts/soak.sh --sample --no-build
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${PV_FUZZ_SECONDS:-10}"
