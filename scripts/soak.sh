#!/usr/bin/env bash
# Faulty-line soak: seeded runs of the handheld simulator with --faults at 0.1%, 1% and 5%
# against the built dump tool. Every run must end with an image byte-identical to the served
# pack and exit code 35, or with a fatal message, its exit code and no image under the
# target name. Prints the count of each outcome per rate, and the fatal endings by exit code
# and message; exits 1 when any run left a corrupt image, hung or ended in another way.
#
#   scripts/soak.sh            500 runs per rate (under an hour)
#   scripts/soak.sh --sample   a short sample for CI (under two minutes)
#   options: --runs N  --jobs J  --bytes B  --rates "0.001 0.01 0.05"  --build DIR
#            --first-seed S  --no-build (use the programs already in the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=500 jobs=8 bytes=4096 rates="0.001 0.01 0.05" build=${PV_BUILD_DIR:-build} bound=300
first=1 build_it=1
while [ $# -gt 0 ]; do
  case "$1" in
    --sample) runs=8 bound=90 ;;
    --runs) runs=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --bytes) bytes=$2; shift ;;
    --rates) rates=$2; shift ;;
    --build) build=$2; shift ;;
    --first-seed) first=$2; shift ;;
    --no-build) build_it=0 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$build_it" = 1 ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DPV_BUILD_FRONTEND=OFF >/dev/null
  fi
  cmake --build "$build" --target pakdump tabulon-sim codefile pv-backup-run >/dev/null
fi

results="$build/soak-results.txt"
: >"$results"
last=$((first + runs - 1))
for rate in $rates; do
  for seed in $(seq "$first" "$last"); do echo "$rate $seed"; done
done | xargs -P "$jobs" -L 1 sh -c '
  b=$0 bytes=$1 bound=$2 rate=$3 seed=$4
  line=$("$b/bench/pv-backup-run" --sim "$b/bin/tabulon-sim" --pakdump "$b/bin/pakdump" \
         --code "$b/bin/PAKDUMP.BIN" --bytes "$bytes" --faults "$rate" --seed "$seed" \
         --timeout "$bound" 2>/dev/null) || line="outcome=other exit=-1 detail=runner_failed"
  echo "rate=$rate seed=$seed $line"' "$build" "$bytes" "$bound" >>"$results"

awk -v runs="$runs" -v bytes="$bytes" '
  {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    r = f["rate"]; o = f["outcome"]
    if (!(r in seen)) { seen[r] = 1; order[++n] = r }
    count[r, o]++; total[r]++
    if (o == "fatal" || o == "other" || o == "corrupt" || o == "hang") {
      k = r SUBSEP o " exit " f["exit"] ": " f["detail"]
      if (!(k in why)) { keys[++m] = k }
      why[k]++
    }
    delete f
  }
  END {
    printf "Faulty-line soak: %d runs per rate, %d-byte packs\n\n", runs, bytes
    printf "| rate   | runs | image ok (35) | fatal | corrupt | hang | other |\n"
    printf "|--------|-----:|--------------:|------:|--------:|-----:|------:|\n"
    bad = 0
    for (i = 1; i <= n; i++) {
      r = order[i]
      printf "| %-6s | %4d | %13d | %5d | %7d | %4d | %5d |\n", r * 100 "%", total[r],
             count[r, "ok"], count[r, "fatal"], count[r, "corrupt"], count[r, "hang"], count[r, "other"]
      bad += count[r, "corrupt"] + count[r, "hang"] + count[r, "other"]
    }
    if (m > 0) {
      printf "\nEndings other than a complete image:\n"
      for (j = 1; j <= m; j++) {
        split(keys[j], parts, SUBSEP)
        printf "  %-6s %-40s %d\n", parts[1] * 100 "%", parts[2], why[keys[j]]
      }
    }
    exit bad > 0 ? 1 : 0
  }' "$results"
