#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for N seconds (default 10)
# on its corpus folder fuzz/corpus/<target>/, which keeps the committed seeds; new inputs go
# to build-fuzz/corpus/<target>/. Fails when a target crashes, leaks or hangs (the input that
# did it is left in build-fuzz/findings/), or leaves its scratch folder behind.
#
#   scripts/fuzz.sh            every target for 10 seconds
#   scripts/fuzz.sh 600        every target for 10 minutes
#   scripts/fuzz.sh 60 tpkinfo one target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
shift || true
build="${PV_FUZZ_BUILD:-build-fuzz}"
cxx="${PV_FUZZ_CXX:-clang++-14}"
cc="${PV_FUZZ_CC:-clang-14}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found (scripts/install-deps.sh installs clang-14)" >&2
  exit 1
fi

# The front end's targets need Qt 6; they are built when it is installed.
frontend="${PV_FUZZ_FRONTEND:-OFF}"
if [ -z "${PV_FUZZ_FRONTEND:-}" ] &&
   dpkg-query -W -f='${Status}' qt6-base-dev 2>/dev/null | grep -q "install ok installed"; then
  frontend=ON
fi

# The whole program is instrumented; warnings of the other compiler are not made errors.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DPV_BUILD_FUZZ=ON -DPV_BUILD_FRONTEND="$frontend" -DPV_BUILD_BENCH=OFF -DPV_WERROR=OFF >/dev/null
jobs="${PV_FUZZ_JOBS:-4}"
cmake --build "$build" --target fuzzers -j"$jobs"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    n="$(basename "$f" _fuzz.cpp)"
    targets+=("$n")
  done
fi

# The targets keep their scratch folders (pv_fuzz_<target>_<pid>) in a temporary folder of
# this run, so that a folder found there afterwards is one of this run's targets left behind.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/pakdump-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# Fails target $1 when it left a scratch folder; $2 says after what.
check_scratch() {
  local left
  left="$(find "$scratch" -mindepth 1 -maxdepth 1 -name 'pv_fuzz_*' -printf '%f ')"
  if [ -n "$left" ]; then
    echo "fuzz: $1 left ${left% } behind after $2" >&2
    rm -rf "${scratch:?}"/pv_fuzz_*
    return 1
  fi
}

mkdir -p "$build/findings"
failed=()
ran=0
for t in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$t"
  if [ ! -x "$program" ]; then
    echo "== $t: not built (the front end is off)"
    continue
  fi
  work="$build/corpus/$t"
  seeds="fuzz/corpus/$t"
  mkdir -p "$work" "$seeds"
  echo "== $t: ${seeds} for ${seconds}s"
  ran=$((ran + 1))
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # -timeout: one input that takes longer is a hang; -rss_limit_mb: a leak or runaway.
  if ! TMPDIR="$scratch" "$program" "$work" "$seeds" "${dict[@]}" -max_total_time="$seconds" \
       -timeout=10 -rss_limit_mb=2048 -max_len=70000 -print_final_stats=1 \
       -artifact_prefix="$build/findings/$t-" >"$build/findings/$t.log" 2>&1; then
    echo "fuzz: $t FAILED, see $build/findings/$t.log" >&2
    grep -E "ERROR|SUMMARY|Test unit written" "$build/findings/$t.log" | head -5 >&2 || true
    failed+=("$t")
    rm -rf "${scratch:?}"/pv_fuzz_*  # a crash ends the target before its clean-up
    continue
  fi
  grep -E "stat::number_of_executed_units|cov:" "$build/findings/$t.log" | tail -2 || true
  if ! check_scratch "$t" "its run"; then
    failed+=("$t")
    continue
  fi
  # Replaying one file, as when a finding is checked by hand, cleans up as well.
  seed="$(find "$seeds" -maxdepth 1 -type f | sort | head -1)"
  if [ -n "$seed" ]; then
    if ! TMPDIR="$scratch" "$program" "$seed" >>"$build/findings/$t.log" 2>&1; then
      echo "fuzz: $t FAILED replaying $seed, see $build/findings/$t.log" >&2
      failed+=("$t")
      rm -rf "${scratch:?}"/pv_fuzz_*
    else
      check_scratch "$t" "replaying $seed" || failed+=("$t")
    fi
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all $ran targets ran clean"
