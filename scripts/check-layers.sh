#!/bin/sh
# Checks the layer order of the tree: a folder's code includes only its own folder and the
# folders below it, and its library links only to the libraries of those folders. The order,
# from the top down:
#   dumptool/driver -> dumptool/pack -> dumptool/link -> dumptool/control -> support
#     -> platform/dos -> platform/pc
#   frontend -> platform/win
# peers/ and tools/ stand above both chains and may include any folder of them (and each
# other); tests/, bench/ and fuzz/ may include anything.
#
# Every include of a project header counts, however it is spelled: "support/io.h",
# <support/io.h> and "../../support/io.h" (resolved from the including file's folder) are the
# same header. A header named *_internal.h belongs to its folder: an include of it from any
# other folder of the layers is refused too. Each fault is reported as FILE:LINE and makes the
# check fail.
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

# The folder a library of the layers is built from.
library_folder() {
    case $1 in
        dumptool_driver) echo dumptool/driver/ ;;
        dumptool_pack) echo dumptool/pack/ ;;
        dumptool_link) echo dumptool/link/ ;;
        dumptool_control) echo dumptool/control/ ;;
        support) echo support/ ;;
        platform_dos) echo platform/dos/ ;;
        platform_pc) echo platform/pc/ ;;
        frontend) echo frontend/ ;;
        platform_win) echo platform/win/ ;;
    esac
}

# below FROM TO: true when something at TO may be used from FROM.
below() {
    set -- $(rank "$1") $(rank "$2")
    [ $# -eq 4 ] || return 0  # outside the tree's folders, or the folder itself
    if [ "$1" = any ]; then
        [ "$4" -le "$2" ]
    else
        [ "$3" = "$1" ] && [ "$4" -le "$2" ]
    fi
}

status=0
work="${TMPDIR:-/tmp}/check-layers.$$"
trap 'rm -f "$work"' EXIT

# Includes: "FILE LINE TARGET" for every include of a project header, the target normalised.
files=$(find dumptool support platform frontend peers tools -type f \
            \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' \) 2>/dev/null | sort)
for f in $files; do
    awk -v file="$f" '
        function normal(path,    n, parts, out, i, k) {
            n = split(path, parts, "/")
            k = 0
            for (i = 1; i <= n; i++) {
                if (parts[i] == "" || parts[i] == ".") continue
                if (parts[i] == "..") { if (k > 0) k--; continue }
                out[++k] = parts[i]
            }
            path = ""
            for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
            return path
        }
        /^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]/ {
            line = $0
            sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*/, "", line)
            quoted = substr(line, 1, 1) == "\""
            line = substr(line, 2)
            sub(/[">].*$/, "", line)
            target = line
            if (quoted && target ~ /^\.\.?\//) {
                folder = file
                sub(/[^\/]*$/, "", folder)
                target = normal(folder target)
            } else {
                target = normal(target)
            }
            print file, FNR, target
        }' "$f"
done > "$work"

while read -r f line target; do
    case $target in
        dumptool/* | support/* | platform/* | frontend/* | peers/* | tools/* | tests/* | bench/* | fuzz/*) ;;
        *) continue ;;  # a system or library header
    esac
    if ! below "$f" "$target"; then
        echo "$f:$line: includes $target, which is not below it"
        status=1
        continue
    fi
    case $target in
        *_internal.h)
            if [ "${f%/*}" != "${target%/*}" ]; then
                echo "$f:$line: includes $target, which belongs to ${target%/*}/ alone"
                status=1
            fi
            ;;
    esac
done < "$work"

# Libraries: "CMAKEFILE LINE LIBRARY DEPENDENCY" for every dependency named in pv_library and
# target_link_libraries of a library of the layers.
find . -name CMakeLists.txt -not -path './build*' -not -path './.git/*' | sort |
    while read -r cm; do
        awk -v file="${cm#./}" '
            { text = text $0 "\n" }
            END {
                n = split(text, lines, "\n")
                for (i = 1; i <= n; i++) {
                    l = lines[i]
                    sub(/#.*/, "", l)
                    if (l !~ /(pv_library|target_link_libraries)[[:space:]]*\(/) continue
                    start = i
                    call = l
                    while (call !~ /\)/ && i < n) { i++; more = lines[i]; sub(/#.*/, "", more); call = call " " more }
                    sub(/^[^(]*\(/, "", call)
                    sub(/\).*$/, "", call)
                    m = split(call, words, /[[:space:]]+/)
                    first = ""
                    for (w = 1; w <= m; w++) {
                        if (words[w] == "") continue
                        if (first == "") { first = words[w]; continue }
                        if (words[w] ~ /^(PUBLIC|PRIVATE|INTERFACE)$/ || words[w] ~ /[$\/]/) continue
                        print file, start, first, words[w]
                    }
                }
            }' "$cm"
    done > "$work"

while read -r cm line library dependency; do
    from=$(library_folder "$library")
    to=$(library_folder "$dependency")
    [ -n "$from" ] && [ -n "$to" ] || continue
    [ "$from" = "$to" ] && continue
    if ! below "${from}x" "${to}x"; then
        echo "$cm:$line: $library links to $dependency, which is not below it"
        status=1
    fi
done < "$work"

[ $status -eq 0 ] && echo "layer order: every include and every library link runs downwards"
exit $status
