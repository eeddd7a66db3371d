#!/usr/bin/env bash
# Builds the Debian package from build/, installs it with dpkg and runs, from the installed
# paths only, the usage text (exit 240) and one backup against the installed simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
  echo "package check skipped: installing a package needs root" >&2
  exit 0
fi
as_root=(); [ "$(id -u)" -eq 0 ] || as_root=(sudo)

(cd build && cpack -G DEB >/dev/null)
deb=$(ls -t build/packvault_*_amd64.deb | head -n 1)
echo "installing $deb"
"${as_root[@]}" dpkg -i "$deb" >/dev/null

prefix=/usr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Nothing of the build folder may be reached from here on.
export PATH="$prefix/bin:/usr/sbin:/usr/bin:/sbin:/bin"

set +e
"$prefix/bin/pakdump" >usage.txt 2>&1
code=$?
set -e
[ "$code" -eq 240 ] || { echo "installed pakdump: usage exit $code, expected 240" >&2; exit 1; }
grep -q "Syntax is: pakdump" usage.txt || { echo "installed pakdump: no usage text" >&2; exit 1; }

for f in pakdump tabulon-sim packvault tpkinfo; do
  [ -x "$prefix/bin/$f" ] || { echo "missing $prefix/bin/$f" >&2; exit 1; }
done
for f in PAKDUMP.EXE PAKDUMP.PIF PAKDUMP.BIN PAKBURN.EXE PAKBURN.PIF PAKBURN.BIN APAKBURN.BIN; do
  [ -e "$prefix/lib/packvault/$f" ] || { echo "missing $prefix/lib/packvault/$f" >&2; exit 1; }
done
for m in pakdump tabulon-sim packvault; do
  [ -e "$prefix/share/man/man1/$m.1" ] || [ -e "$prefix/share/man/man1/$m.1.gz" ] ||
    { echo "missing manual page $m(1)" >&2; exit 1; }
done

# One backup: the installed simulator on a pseudo-terminal, the installed dump tool, answers
# given through a fifo once the tool asks for them.
"$prefix/bin/tabulon-sim" --generate 16384 --save served.tpk --timeout 120 >sim.out 2>sim.err &
sim=$!
for _ in $(seq 1 200); do [ -s sim.out ] && break; sleep 0.05; done
device=$(head -n 1 sim.out)
mkfifo keys
(
  exec 3>keys
  for _ in $(seq 1 600); do grep -q "press a key" out.txt 2>/dev/null && break; sleep 0.1; done
  printf 'x' >&3
  for _ in $(seq 1 600); do grep -q "break the pack image" out.txt 2>/dev/null && break; sleep 0.1; done
  printf 'N' >&3
) &
feeder=$!
set +e
PAKDUMP_COM1="$device" timeout 300 "$prefix/bin/pakdump" PACKCHK <keys >out.txt 2>&1
code=$?
set -e
wait "$feeder" || true
wait "$sim" || true
[ "$code" -eq 35 ] || { echo "installed backup: exit $code, expected 35" >&2; cat out.txt >&2; exit 1; }
cmp -s PACKCHK.TPK served.tpk || { echo "installed backup: image differs from the served pack" >&2; exit 1; }
echo "package check: usage exit 240, backup exit 35, image identical"
