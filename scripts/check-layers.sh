#!/bin/sh
# Checks the include order of the tree: a folder's code includes only its own folder and the
# folders below it. The order, from the top down:
#   dumptool/driver -> dumptool/pack -> dumptool/link -> dumptool/control -> support
#     -> platform/dos -> platform/pc
#   frontend -> platform/win
# peers/ and tools/ stand above both chains and may include any folder of them (and each
# other); tests/, bench/ and fuzz/ may include anything. An include of a higher folder, or of
# a folder of the other chain, is reported as FILE:LINE and makes the check fail.
#
# Usage: check-layers.sh [ROOT]   (ROOT defaults to the checkout this script lives in)
set -eu

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# rank FOLDER-OF-A-PATH: prints "chain rank" for a layered folder, "any N" for the folders
# above the chains, nothing for a path outside the tree's own folders.
rank() {
    case $1 in
        dumptool/driver/*) echo "dump 7" ;;
        dumptool/pack/*) echo "dump 6" ;;
        dumptool/link/*) echo "dump 5" ;;
        dumptool/control/*) echo "dump 4" ;;
        support/*) echo "dump 3" ;;
        platform/dos/*) echo "dump 2" ;;
        platform/pc/*) echo "dump 1" ;;
        frontend/*) echo "win 2" ;;
        platform/win/*) echo "win 1" ;;
        peers/* | tools/*) echo "any 8" ;;
        tests/* | bench/* | fuzz/*) echo "any 9" ;;
    esac
}

status=0
files=$(find dumptool support platform frontend peers tools -type f \
            \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' \) 2>/dev/null | sort)
for f in $files; do
    set -- $(rank "$f")
    [ $# -eq 2 ] || continue
    chain=$1
    level=$2
    # Every quoted include with its line number: "LINE PATH".
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" |
        sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1 \2/' > "${TMPDIR:-/tmp}/check-layers.$$" || true
    while read -r line target; do
        set -- $(rank "$target")
        [ $# -eq 2 ] || continue  # a path of the folder itself or outside the tree's folders
        t_chain=$1
        t_level=$2
        bad=
        if [ "$chain" = any ]; then
            [ "$t_level" -le "$level" ] || bad=1
        elif [ "$t_chain" != "$chain" ] || [ "$t_level" -gt "$level" ]; then
            bad=1
        fi
        if [ -n "$bad" ]; then
            echo "$f:$line: includes $target, which is not below it"
            status=1
        fi
    done < "${TMPDIR:-/tmp}/check-layers.$$"
done
rm -f "${TMPDIR:-/tmp}/check-layers.$$"
[ $status -eq 0 ] && echo "include order: every include runs downwards"
exit $status
