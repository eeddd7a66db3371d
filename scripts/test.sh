#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test, then
# the checks that need the whole build: the package (unpacked into a throw-away root, never
# installed), the test suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short faulty-line soak and a short run
# of every fuzz target. Set PV_QUICK=1 to run the ordinary test suite only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 "$@"
[ "${PV_QUICK:-0}" = 1 ] && exit 0
bash scripts/package-check.sh
bash scripts/soak.sh --sample --no-build
bash scripts/sanitize.sh
bash scripts/fuzz.sh "${PV_FUZZ_SECONDS:-10}"
