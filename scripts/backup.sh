#!/usr/bin/env bash
# The main job: a backup. Builds if needed, then runs the dump tool in the current folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/build.sh"
exec "$here/build/bin/pakdump" "$@"
