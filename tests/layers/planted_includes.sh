#!/bin/sh
# Plants one include in a small tree and runs the include-order check over it: every case
# names the including file, the included path and whether the check must pass (0) or fail (1).
# Usage: planted_includes.sh CHECK-SCRIPT WORK-FOLDER
set -eu
check=$1
work=$2

failures=0
run_case() {
    file=$1
    target=$2
    want=$3
    rm -rf "$work"
    mkdir -p "$work/$(dirname "$file")"
    printf '// planted\n#include <cstdint>\n#include "%s"\n' "$target" > "$work/$file"
    if sh "$check" "$work" > "$work.out" 2>&1; then got=0; else got=1; fi
    if [ "$got" != "$want" ]; then
        echo "FAIL: $file including $target: check ended $got, expected $want"
        cat "$work.out"
        failures=$((failures + 1))
    elif [ "$want" = 1 ] && ! grep -q "^$file:3: includes $target" "$work.out"; then
        echo "FAIL: $file including $target: the report does not name the line"
        cat "$work.out"
        failures=$((failures + 1))
    fi
}

#        including file                 included path                      fails
run_case dumptool/link/proto.cpp        dumptool/driver/run_dump.h         1
run_case dumptool/link/proto.cpp        dumptool/pack/image.h              1
run_case dumptool/control/abort.cpp     dumptool/link/proto.h              1
run_case dumptool/pack/split.cpp        dumptool/driver/run_dump.h         1
run_case support/io.cpp                 dumptool/control/abort.h           1
run_case platform/dos/files.cpp         support/io.h                       1
run_case platform/pc/uart.cpp           platform/dos/dos.h                 1
run_case platform/win/process.cpp       frontend/frmMain.h                 1
run_case frontend/frmMain.cpp           dumptool/pack/image.h              1
run_case support/io.cpp                 platform/win/registry.h            1
run_case dumptool/pack/image.cpp        peers/handheld/pack.h              1
run_case peers/handheld/sim.cpp         tests/common/dos_machine.h         1
run_case tools/tpkinfo/main.cpp         bench/runner/child.h               1
run_case dumptool/driver/run_dump.cpp   dumptool/control/keys.h            0
run_case dumptool/pack/transfer.cpp     dumptool/link/proto.h              0
run_case dumptool/link/proto.cpp        dumptool/control/abort.h           0
run_case dumptool/control/abort.cpp     support/format.h                   0
run_case support/io.cpp                 platform/dos/dos.h                 0
run_case platform/dos/files.cpp         platform/pc/cpu.h                  0
run_case frontend/frmMain.cpp           platform/win/registry.h            0
run_case peers/handheld/sim.cpp         platform/pc/uart.h                 0
run_case tools/tpkinfo/main.cpp         dumptool/pack/walk.h               0
run_case tests/pack/split_test.cpp      tests/common/fatal_stop.h          0
run_case bench/runner/backup_run.cpp    peers/handheld/pack.h              0
run_case dumptool/link/serial.cpp       dumptool/link/frame.h              0

rm -rf "$work" "$work.out"
[ $failures -eq 0 ] && echo "every planted include judged as expected"
[ $failures -eq 0 ]
