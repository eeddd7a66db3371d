#!/bin/sh
# Plants one include (or one library link) in a small tree and runs the layer check over it:
# every case names the planted file, the line planted and whether the check must pass (0) or
# fail (1), and for a failure the words the report must hold.
# Usage: planted_includes.sh CHECK-SCRIPT WORK-FOLDER
set -eu
check=$1
work=$2

failures=0
plant() {
    file=$1
    text=$2
    want=$3
    report=${4:-}
    rm -rf "$work"
    mkdir -p "$work/$(dirname "$file")"
    printf '# planted\n// planted\n%s\n' "$text" > "$work/$file"
    if sh "$check" "$work" > "$work.out" 2>&1; then got=0; else got=1; fi
    if [ "$got" != "$want" ]; then
        echo "FAIL: $file with '$text': check ended $got, expected $want"
        cat "$work.out"
        failures=$((failures + 1))
    elif [ "$want" = 1 ] && ! grep -qF "$file:3: $report" "$work.out"; then
        echo "FAIL: $file with '$text': the report does not say '$file:3: $report'"
        cat "$work.out"
        failures=$((failures + 1))
    fi
}
# An include as "PATH", with the report's words for a failure.
run_case() {
    plant "$1" "#include \"$2\"" "$3" "includes $2, which is not below it"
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

# The same header however it is spelled: angle brackets, a path from the including folder.
plant platform/pc/clock.cpp '#include "../../support/io.h"' 1 \
    "includes support/io.h, which is not below it"
plant platform/pc/clock.cpp '#include <support/io.h>' 1 "includes support/io.h, which is not below it"
plant platform/pc/clock.cpp '#  include   "./../dos/dos.h"' 1 \
    "includes platform/dos/dos.h, which is not below it"
plant dumptool/pack/split.cpp '#include "../link/proto.h"' 0
plant dumptool/pack/split.cpp '#include <QString>' 0
plant dumptool/pack/split.cpp '#include <cstdint>' 0

# A folder's own header stays in the folder.
plant support/io.cpp '#include "platform/dos/files_internal.h"' 1 \
    "includes platform/dos/files_internal.h, which belongs to platform/dos/ alone"
plant platform/dos/drives.cpp '#include "platform/dos/files_internal.h"' 0

# Library links follow the same order, in pv_library and in target_link_libraries.
plant platform/pc/CMakeLists.txt 'pv_library(platform_pc ${CMAKE_CURRENT_SOURCE_DIR} support)' 1 \
    "platform_pc links to support, which is not below it"
plant support/CMakeLists.txt 'target_link_libraries(support PUBLIC dumptool_control)' 1 \
    "support links to dumptool_control, which is not below it"
plant frontend/CMakeLists.txt 'target_link_libraries(frontend PRIVATE support)' 1 \
    "frontend links to support, which is not below it"
plant dumptool/CMakeLists.txt 'pv_library(dumptool_link ${CMAKE_CURRENT_SOURCE_DIR}/link dumptool_control
  support Qt6::Core)' 0
plant dumptool/CMakeLists.txt 'pv_library(dumptool_control ${CMAKE_CURRENT_SOURCE_DIR}/control
  dumptool_link)' 1 "dumptool_control links to dumptool_link, which is not below it"

rm -rf "$work" "$work.out"
[ $failures -eq 0 ] && echo "every planted include and link judged as expected"
[ $failures -eq 0 ]
