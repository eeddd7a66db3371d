#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/: the Release build that the
# tests run on and the package is made from, with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPV_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
