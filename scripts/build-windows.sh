#!/usr/bin/env bash
# The Windows build: packvault.exe, pakdump.exe, tpkinfo.exe and the unit test programs
# cross-built with mingw-w64 into build-win/ (Release, warnings as errors), then the zip for
# Windows users (build-win/packvault-<version>-windows-x64.zip), checked to hold exactly the
# three programs and pvconsole.exe (packvault's console window), the manual pages of pakdump
# and tpkinfo as text and README.txt.
#   options: --build DIR (default build-win, or PV_WINDOWS_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${PV_WINDOWS_BUILD_DIR:-build-win}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) dir=$2; shift ;;
    *) echo "build-windows.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bash scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DPV_WERROR=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
name="packvault-$version-windows-x64"
rm -f "$dir/$name.zip"
(cd "$dir" && cpack -G ZIP >/dev/null)
zip="$dir/$name.zip"
[ -f "$zip" ] || { echo "build-windows.sh: cpack made no $zip" >&2; exit 1; }
expected=$(printf '%s\n' "$name/README.txt" "$name/packvault.exe" "$name/pakdump.exe" \
  "$name/pakdump.txt" "$name/pvconsole.exe" "$name/tpkinfo.exe" "$name/tpkinfo.txt")
# Files only (folders are listed with a trailing slash), in byte order.
held=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
if [ "$held" != "$expected" ]; then
  echo "build-windows.sh: $zip holds:" >&2
  echo "$held" >&2
  echo "expected exactly:" >&2
  echo "$expected" >&2
  exit 1
fi
echo "Windows zip: $zip"
