#!/usr/bin/env bash
# The main job: back up a pack into backups/NAME.TPK in the clone (a folder of its own, kept
# out of git), with the split files beside it; the last line names the folder.
#
#   bash scripts/backup.sh NAME [RATE [PORT]]
#
# Builds first if needed. Without PAKDUMP_COM1 (and PAKDUMP_COM2 for port 2) the handheld is
# the simulator: tabulon-sim serves a generated 64 KB pack on a pseudo-terminal and the dump
# tool talks to it. With PAKDUMP_COM1 naming a real port (for example
# /dev/serial/by-id/usb-FTDI_...), the same command backs up a real handheld.
# Extra options for the simulator can be given in TABULON_SIM_OPTIONS.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -x "$here/build/bin/pakdump" ] || [ ! -x "$here/build/bin/tabulon-sim" ] || [ "${PACKVAULT_REBUILD:-1}" = 1 ]; then
  bash "$here/scripts/build.sh" >&2
fi
bin="$here/build/bin"
# The dump tool looks for its code file in the current folder, along PATH, then in the
# folders for the maker's files (~/.local/share/packvault/, <prefix>/share/packvault/). The
# build folder is not put on PATH: its PAKDUMP.BIN is the simulator's stand-in, and for a
# real handheld the maker's file must be the one found.
out="$here/backups"
mkdir -p "$out"
cd "$out"
where() { echo "Backup folder: $out" >&2; }

port_var=PAKDUMP_COM1
case "${3:-}" in [2-9]*) port_var=PAKDUMP_COM2 ;; esac
if [ -n "${!port_var:-}" ]; then
  set +e
  "$bin/pakdump" "$@"
  code=$?
  set -e
  where
  exit "$code"
fi

# No real port named: start the simulated handheld and point the tool at it.
sim_out="$(mktemp)"
# The simulator's stand-in code file goes into the folder for this run only: it lives in
# the simulator's folder, which the tool does not search (a clone's path on PATH may be too
# long for DOS), and the tool sends it only to the simulator. A PAKDUMP.BIN already there is
# left alone.
own_code=
if [ ! -e PAKDUMP.BIN ]; then
  cp "$bin/PAKDUMP.BIN" PAKDUMP.BIN
  own_code=1
fi
trap 'rm -f "$sim_out"; [ -z "$own_code" ] || rm -f "$out/PAKDUMP.BIN"' EXIT
# shellcheck disable=SC2086
"$bin/tabulon-sim" --generate 65536 --timeout 600 ${TABULON_SIM_OPTIONS:-} >"$sim_out" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -s "$sim_out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
device="$(head -n 1 "$sim_out")"
if [ -z "$device" ]; then
  echo "the handheld simulator did not start" >&2
  exit 1
fi
echo "Simulated handheld on $device (set $port_var to back up a real one)" >&2
export "$port_var=$device"
set +e
"$bin/pakdump" "$@"
code=$?
set -e
wait "$sim_pid" 2>/dev/null || true
where
exit "$code"
