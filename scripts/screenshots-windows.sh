#!/usr/bin/env bash
# Pictures of the Windows packvault.exe, one a tab, into docs/screenshots/windows-<tab>.png: the
# program under Wine on a private X server (Xvfb with openbox), each tab chosen by its access
# key, the window's client area saved with ImageMagick's import. A tool for people comparing
# the window with the Linux one (scripts/screenshots.sh); it needs xvfb, openbox, xdotool and
# imagemagick, which the test machines need not have.
#   options: --build DIR (the cross build, default build-win, or PV_WINDOWS_BUILD_DIR)
# The Wine prefix is the script's own (DIR/wine-screenshots), made on its first run. With the
# Linux build's simulator (build/bin/tabulon-sim) at hand it also takes the Setup tab's port help
# and the Restore tab's contents panel on a generated image, windows-port-help.png and
# windows-contents.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PV_WINDOWS_BUILD_DIR:-build-win}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    *) echo "screenshots-windows.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots-windows.sh: $tool is missing" >&2; exit 1; }
done
wine=/usr/lib/wine/wine64
if [ ! -f "$build/bin/packvault.exe" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target packvault
fi
export WINEPREFIX="$(cd "$build" && pwd)/wine-screenshots" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver64 -w
fi

# Xvfb picks a free display and says which once it listens.
displayfile=$(mktemp)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  rm -f "$displayfile"
  [ -z "$images" ] || rm -rf "$images"
}
images=
key=
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
[ -s "$displayfile" ] || { echo "screenshots-windows.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$displayfile")"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)

# A generated image in the recently used list, for the contents panel.
images=$(mktemp -d)
key='HKCU\Software\Vaultware\Packvault'
"$wine" reg delete "$key" /f >/dev/null 2>&1 || true
sim=build/bin/tabulon-sim
if [ -x "$sim" ]; then
  "$sim" --generate 3000 --save "$images/Games.tpk" --timeout 1 >/dev/null 2>&1 || true
fi
if [ -f "$images/Games.tpk" ]; then
  "$wine" reg add "$key\MRU" /v 1 /t REG_SZ /d "Z:${images//\//\\}\\Games.tpk" /f >/dev/null 2>&1
fi

"$wine" "$build/bin/packvault.exe" >/dev/null 2>&1 &
pids+=($!)
window=$(xdotool search --sync --name '^Packvault$' | head -n 1)
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true

mkdir -p docs/screenshots
# The tabs' access keys, in the order of form::Tabs().
for tab in restore:r backup:b setup:s about:a; do
  name=${tab%%:*}
  xdotool key --window "$window" "alt+${tab##*:}"
  # Nothing tells when Wine has painted the page: give it a moment.
  sleep 1
  import -window "$window" "docs/screenshots/windows-$name.png"
  echo "docs/screenshots/windows-$name.png"
done
shot() {
  sleep 1
  import -window "$window" "docs/screenshots/windows-$1.png"
  echo "docs/screenshots/windows-$1.png"
}
if [ -f "$images/Games.tpk" ]; then
  xdotool key --window "$window" alt+s alt+h
  shot port-help
  # The image chosen in the drop-down (Tab reaches it after the tab captions), then Contents.
  xdotool key --window "$window" alt+r Tab Tab Down alt+c
  shot contents
fi
