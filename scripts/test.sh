#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs every test, then
# the checks that need the whole build (the installed package).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 "$@"
bash scripts/package-check.sh
