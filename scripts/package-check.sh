#!/usr/bin/env bash
# The package check: builds the Debian package from the Release build in build/ (or
# PV_BUILD_DIR), unpacks it into a throw-away root with dpkg -x and, from that root only, as an
# unprivileged user (nobody when run as root) in an environment the size of a desktop login's,
# runs the usage text, one whole backup against the unpacked simulator (the image must be the
# served one byte for byte), tpkinfo on the image, and the refusal to send the stand-in code
# file to a device that does not say it is the simulator; then lintian on the package. Fails on any
# lintian error or warning. Nothing is installed: the running system stays as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PV_BUILD_DIR:-build}
fail() { echo "package check: $*" >&2; exit 1; }

command -v lintian >/dev/null 2>&1 || fail "lintian is missing (scripts/install-deps.sh installs it)"
[ -f "$build/build.ninja" ] || fail "no build in $build (scripts/build.sh makes one)"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$build_type" = Release ] || fail "$build is a $build_type build; the package comes from a Release build"

rm -f "$build"/packvault_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/packvault_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no package in $build"
deb=$(cd "$(dirname "${debs[0]}")" && pwd)/$(basename "${debs[0]}")
echo "package check: $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
work="$scratch/work"
mkdir -p "$root" "$work"
dpkg -x "$deb" "$root"
chmod 755 "$scratch" "$root"

# Whoever runs the check, the programs run as an ordinary user.
runner=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody: "$work"
  if command -v setpriv >/dev/null 2>&1; then
    runner=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  else
    runner=(runuser -u nobody --)
  fi
fi

# A desktop login's environment: over 4 KB of strings, LS_COLORS of its usual size, a home
# folder with letters outside ASCII, and PATH late and long. The simulator's stand-in code
# file is copied into the run folder, as the README tells a user of the simulator to do: it
# lives in the simulator's folder, which the tool does not search (only the maker's file goes
# into the folders it searches), and the tool takes it from the current folder first.
ls_colors=$(LS_COLORS='' dircolors -b | sed -n "s/^LS_COLORS='\(.*\)';$/\1/p")
[ ${#ls_colors} -ge 1000 ] || ls_colors=$(printf 'di=01;34:ln=01;36:*.%s=01;31:' $(seq 1 150) | tr -d '\n')
home="$work/Zoë-Ångström"
inner="$work/run.sh"
desktop_env=(
  HOME="$home" USER=nobody LOGNAME=nobody SHELL=/bin/bash LANG=C.UTF-8 LC_ALL=C.UTF-8
  LS_COLORS="$ls_colors"
  XDG_RUNTIME_DIR="$work/run" XDG_SESSION_TYPE=x11 XDG_SESSION_CLASS=user
  XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome DESKTOP_SESSION=gnome
  XDG_DATA_DIRS="$home/.local/share/flatpak/exports/share:/var/lib/flatpak/exports/share:/usr/local/share/:/usr/share/:/usr/share/gnome:/var/lib/snapd/desktop"
  XDG_CONFIG_DIRS=/etc/xdg/xdg-gnome:/etc/xdg
  XDG_MENU_PREFIX=gnome- GDMSESSION=gnome GNOME_SHELL_SESSION_MODE=user
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/run/bus,guid=8c6f1e0a3b7d4e2f9a1c5b6d7e8f9012"
  SESSION_MANAGER="local/desktop:@/tmp/.ICE-unix/2211,unix/desktop:/tmp/.ICE-unix/2211"
  SSH_AUTH_SOCK="$work/run/keyring/ssh" GPG_AGENT_INFO="$work/run/gnupg/S.gpg-agent:0:1"
  DISPLAY=:0 XAUTHORITY="$work/run/gdm/Xauthority" WINDOWPATH=2
  QT_ACCESSIBILITY=1 QT_IM_MODULE=ibus GTK_MODULES=gail:atk-bridge XMODIFIERS=@im=ibus
  GNOME_TERMINAL_SCREEN=/org/gnome/Terminal/screen/5f1d2a3b_4c5d_6e7f_8091_a2b3c4d5e6f7
  GNOME_TERMINAL_SERVICE=:1.112 VTE_VERSION=7006 COLORTERM=truecolor TERM=xterm-256color
  LESSOPEN="| /usr/bin/lesspipe %s" LESSCLOSE="/usr/bin/lesspipe %s %s"
  HISTCONTROL=ignoreboth EDITOR=vi PAGER=less
  MANPATH="$home/.local/share/man:/usr/local/share/man:/usr/share/man"
  JOURNAL_STREAM=8:41245 INVOCATION_ID=3d2f8e61c0a94b7e8b1f6a2c9d4e5f70 SYSTEMD_EXEC_PID=2389
  GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.gnome.Terminal.desktop
  GIO_LAUNCHED_DESKTOP_FILE_PID=4412 QT_QPA_PLATFORMTHEME=gnome GTK_IM_MODULE=ibus
  CLUTTER_IM_MODULE=ibus IM_CONFIG_PHASE=1 USERNAME=nobody WAYLAND_DISPLAY=wayland-0
  PYTHONPATH="$home/lib/python3/site-packages:$home/src/tools/python:/opt/vendor/python/lib"
  PKG_CONFIG_PATH="$home/.local/lib/pkgconfig:$home/.local/share/pkgconfig:/usr/local/lib/pkgconfig:/usr/local/share/pkgconfig"
  CLASSPATH="$home/lib/java/commons-lang3-3.12.0.jar:$home/lib/java/commons-io-2.11.0.jar:$home/lib/java/guava-31.1-jre.jar:$home/lib/java/slf4j-api-1.7.36.jar:$home/lib/java/logback-classic-1.2.11.jar:$home/lib/java/jackson-databind-2.13.3.jar"
  NVM_DIR="$home/.nvm" CARGO_HOME="$home/.cargo" GOPATH="$home/go" JAVA_HOME=/usr/lib/jvm/default-java
  PV_ROOT="$root" PV_WORK="$work"
  PATH="$home/.local/bin:$home/bin:$home/.cargo/bin:$home/go/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/games:/usr/local/games:/snap/bin:/var/lib/flatpak/exports/bin"
)
size=0
for s in "${desktop_env[@]}"; do size=$((size + ${#s} + 1)); done
[ "$size" -ge 4096 ] || fail "the desktop environment is only $size bytes"

cat >"$inner" <<'EOF'
#!/bin/bash
# Runs as the unprivileged user, from the unpacked root only.
set -euo pipefail
fail() { echo "package check: $*" >&2; exit 1; }
bin="$PV_ROOT/usr/bin"
mkdir -p "$HOME/Backups" "$XDG_RUNTIME_DIR"
cd "$HOME/Backups"
cp "$PV_ROOT/usr/share/tabulon-sim/PAKDUMP.BIN" .

for f in pakdump tabulon-sim packvault tpkinfo; do
  [ -x "$bin/$f" ] || fail "missing $bin/$f"
done
for f in PAKDUMP.EXE PAKDUMP.PIF PAKBURN.PIF; do
  [ -e "$PV_ROOT/usr/lib/packvault/$f" ] || fail "missing /usr/lib/packvault/$f"
done
[ -x "$PV_ROOT/usr/lib/packvault/PAKDUMP.EXE" ] || fail "/usr/lib/packvault/PAKDUMP.EXE does not lead to the dump tool"
[ -f "$PV_ROOT/usr/share/tabulon-sim/PAKDUMP.BIN" ] || fail "missing /usr/share/tabulon-sim/PAKDUMP.BIN"
for f in "$bin"/*; do
  [ -x "$f" ] || fail "$f in bin/ is not a program"
done
for m in pakdump tabulon-sim packvault tpkinfo; do
  [ -f "$PV_ROOT/usr/share/man/man1/$m.1.gz" ] || fail "missing manual page $m(1)"
done

set +e
"$bin/pakdump" >usage.txt 2>&1
code=$?
set -e
[ "$code" -eq 240 ] || { cat usage.txt >&2; fail "pakdump: usage exit $code, expected 240"; }
grep -q "Syntax is: pakdump" usage.txt || fail "pakdump: no usage text"

# One backup: the unpacked simulator on a pseudo-terminal, the unpacked dump tool, the keys
# given through a fifo once the tool asks for them.
"$bin/tabulon-sim" --generate 16384 --save served.tpk --timeout 120 >sim.out 2>sim.err &
sim=$!
for _ in $(seq 1 200); do [ -s sim.out ] && break; kill -0 "$sim" 2>/dev/null || break; sleep 0.05; done
device=$(head -n 1 sim.out)
[ -n "$device" ] || { cat sim.err >&2; fail "the simulator did not start"; }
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
PAKDUMP_COM1="$device" timeout 300 "$bin/pakdump" PACKCHK <keys >out.txt 2>&1
code=$?
set -e
wait "$feeder" || true
wait "$sim" || true
[ "$code" -eq 35 ] || { cat out.txt sim.err >&2; fail "backup: exit $code, expected 35"; }
[ -f PACKCHK.TPK ] || fail "backup: no PACKCHK.TPK"
cmp -s PACKCHK.TPK served.tpk || fail "backup: the image differs from the served pack"

set +e
"$bin/tpkinfo" PACKCHK.TPK >info.txt 2>&1
code=$?
set -e
[ "$code" -eq 0 ] || { cat info.txt >&2; fail "tpkinfo: exit $code on the backup, expected 0"; }
[ -s info.txt ] || fail "tpkinfo: no report"
# The stand-in never reaches a device that does not say it is the simulator: the unpacked
# simulator replying as a handheld does stands for one behind a pseudo-terminal. The tool
# must refuse before any byte of the download, so the simulator never gets the code length.
"$bin/tabulon-sim" --generate 16384 --anonymous --timeout 60 >anon.out 2>anon.err &
sim=$!
for _ in $(seq 1 200); do [ -s anon.out ] && break; kill -0 "$sim" 2>/dev/null || break; sleep 0.05; done
device=$(head -n 1 anon.out)
[ -n "$device" ] || { cat anon.err >&2; fail "the simulator did not start for the refusal"; }
set +e
PAKDUMP_COM1="$device" timeout 120 "$bin/pakdump" REFUSED </dev/null >refused.txt 2>&1
code=$?
set -e
wait "$sim" || true
[ "$code" -eq 131 ] || { cat refused.txt anon.err >&2; fail "stand-in to a handheld: exit $code, expected 131"; }
grep -q "Stand-in PAKDUMP.BIN not sent" refused.txt || { cat refused.txt >&2; fail "stand-in to a handheld: no refusal"; }
grep -q "waiting for the code length" anon.err || { cat anon.err >&2; fail "stand-in to a handheld: the download began"; }
[ ! -e REFUSED.TPK ] || fail "stand-in to a handheld: an image was written"
echo "package check: usage exit 240, backup exit 35, image identical, tpkinfo reads it, stand-in refused by a handheld"
EOF
chmod 755 "$inner"
env -i "${desktop_env[@]}" "${runner[@]}" /bin/bash "$inner"

# lintian runs last, on the package file only.
if ! lintian --fail-on error,warning "$deb"; then
  fail "lintian reports errors or warnings on $(basename "$deb")"
fi
echo "package check: lintian clean, environment $size bytes, run as $( [ ${#runner[@]} -gt 0 ] && echo nobody || id -un)"
