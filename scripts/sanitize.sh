#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its own
# build folder so that it never disturbs the ordinary build. A Debug build, so that the
# unoptimised code is built and run too (the ordinary build is Release).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${PV_SANITIZE_DIR:-build-asan}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPV_WERROR=ON \
  -DPV_SANITIZE=ON -DPV_BUILD_FRONTEND=OFF -DPV_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"${PV_JOBS:-$(nproc)}"
# Leaks are not findings here: the tool leaves its heap to the exit, as DOS does. The crash
# signals stay the program's own: its handler puts the serial port back, which tests raise
# those signals to see (the sanitizer still finds bad accesses where they are made).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:halt_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The two runs that only wait for the link's own give-up time (about 70 s and 133 s of a
# silent line) exercise nothing that their faster neighbours do not; PV_SANITIZE_ALL=1 keeps them.
# The runs under Wine test the Windows build's pakdump.exe, which no sanitizer instruments.
skip=(-LE wine)
[ "${PV_SANITIZE_ALL:-0}" = 1 ] ||
  skip+=(-E 'BackupRun\.(LinkLostDuringTheBlocksLeavesNoPartialImage|NoHandheldOnTheLineIsNoLink)$')
ctest --test-dir "$dir" --output-on-failure -j"${PV_JOBS:-$(nproc)}" --timeout 300 "${skip[@]}" "$@"
