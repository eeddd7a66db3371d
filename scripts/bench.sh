#!/usr/bin/env bash
# The measurements of the dump tool in one table: line efficiency on a paced 9600-baud line,
# unpaced throughput over a pseudo-terminal beside a plain copy, the splitter beside plain
# reads, and the micro-benchmarks of the hot routines. Takes about three minutes (the paced
# run alone is 64 KB at 9600 baud).
#   options: --build DIR (default build, or PV_BUILD_DIR)  --quick (skip the paced run and 16 MB)
#            --sim PATH (another handheld simulator than the build's)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PV_BUILD_DIR:-build} quick=0 sim=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    --quick) quick=1 ;;
    --sim) sim=$2; shift ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DPV_BUILD_FRONTEND=OFF >/dev/null
fi
cmake --build "$build" --target pakdump tabulon-sim codefile pv-backup-run frame_bench \
  support_bench split_bench >/dev/null

[ -n "$sim" ] || sim="$build/bin/tabulon-sim"
run() {
  "$build/bench/pv-backup-run" --sim "$sim" --pakdump "$build/bin/pakdump" \
    --code "$build/bin/PAKDUMP.BIN" "$@"
}
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

rows=()
row() { rows+=("$(printf '| %-58s | %18s | %-22s |' "$1" "$2" "$3")"); }

# 1. Line efficiency: the transfer's wall time over the line time of the bytes exchanged.
if [ "$quick" = 0 ]; then
  r=$(run --bytes 65536 --pace --count-line --timeout 400)
  t=$(echo "$r" | field transfer) out=$(echo "$r" | field line_out) in=$(echo "$r" | field line_in)
  w=$(echo "$r" | field wall) c=$(echo "$r" | field cpu) o=$(echo "$r" | field outcome)
  row "64 KB paced at 9600 baud: outcome" "$o" "ok"
  row "  transfer wall time (s)" "$t" ""
  row "  bytes on the line during it (tool out / in)" "$out / $in" ""
  row "  wall / line time of both ways (x10 bits / 9600)" \
    "$(awk -v t="$t" -v a="$out" -v b="$in" 'BEGIN{printf "%.3f", t / ((a + b) * 10 / 9600)}')" "<= 1.03"
  row "  wall / line time of the paced direction alone" \
    "$(awk -v t="$t" -v b="$in" 'BEGIN{printf "%.3f", t / (b * 10 / 9600)}')" ""
  row "  pakdump CPU / wall, whole run" "$(awk -v c="$c" -v w="$w" 'BEGIN{printf "%.2f%%", 100 * c / w}')" "< 1%"
fi

# 2. Unpaced throughput over the pseudo-terminal, beside a plain copy of the same bytes.
sizes="1048576"
[ "$quick" = 0 ] && sizes="1048576 16777215"
for n in $sizes; do
  label=$([ "$n" = 1048576 ] && echo "1 MB" || echo "16 MB")
  r=$(run --bytes "$n" --timeout 600)
  t=$(echo "$r" | field transfer) c=$(echo "$r" | field cpu) o=$(echo "$r" | field outcome)
  p=$("$build/bench/pv-backup-run" --pty-copy "$n" | field wall)
  row "$label unpaced: outcome" "$o" "ok"
  row "  pack transfer (bytes/s)" "$(awk -v n="$n" -v t="$t" 'BEGIN{printf "%.0f", n / t}')" ""
  row "  pakdump CPU s per MB, whole run" "$(awk -v n="$n" -v c="$c" 'BEGIN{printf "%.3f", c / (n / 1048576)}')" ""
  row "  plain copy through a pty (bytes/s)" "$(awk -v n="$n" -v t="$p" 'BEGIN{printf "%.0f", n / t}')" "limit"
done

# 3. Splitting a 1 MB image with all four answers Y.
r=$(run --bytes 1048576 --answers YYYY --timeout 600)
row "1 MB split, all four Y, whole run: last answer to exit (s)" "$(echo "$r" | field split)" ""
csv=$("$build/bench/split_bench" --benchmark_format=csv 2>/dev/null | grep '^"BM_')
s=$(echo "$csv" | awk -F, '/BM_pack_split/{print $3}') p=$(echo "$csv" | awk -F, '/BM_plain_reads_per_pass/{print $3}')
row "  pack_split in process (ms)" "$(awk -v s="$s" 'BEGIN{printf "%.1f", s}')" ""
row "  plain reads of the image, once per pass (ms)" "$(awk -v p="$p" 'BEGIN{printf "%.2f", p}')" ""
row "  ratio" "$(awk -v s="$s" -v p="$p" 'BEGIN{printf "%.0f", s / p}')" ""

# 4. Micro-benchmarks (ns per call).
for prog in frame_bench support_bench; do
  while IFS=, read -r name _ _ cpu unit _; do
    name=${name//\"/}
    row "$name" "$(awk -v c="$cpu" 'BEGIN{printf "%.1f", c}') $unit" ""
  done < <("$build/bench/$prog" --benchmark_format=csv 2>/dev/null | grep '^"BM_')
done

printf '| %-58s | %18s | %-22s |\n' "measure" "value" "target"
printf '|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..60})" "$(printf -- '-%.0s' {1..19})-" "$(printf -- '-%.0s' {1..24})"
printf '%s\n' "${rows[@]}"
