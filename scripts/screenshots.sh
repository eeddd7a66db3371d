#!/usr/bin/env bash
# Renders every tab and panel of the Packvault window into docs/screenshots/ with the real
# widgets on Qt's offscreen platform. Builds the front end first when it is missing.
# Settings come from an empty, throw-away configuration folder, so the user's own recently
# used list never shows up in the pictures and nothing is written to it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
if [ ! -x "$build/bin/packvault" ]; then
  cmake -S . -B "$build" -G Ninja -DPV_BUILD_FRONTEND=ON >/dev/null
  cmake --build "$build" --target packvault
fi
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
mkdir -p docs/screenshots
XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=offscreen \
  "$build/bin/packvault" --screenshots "$PWD/docs/screenshots"
