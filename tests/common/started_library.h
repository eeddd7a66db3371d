// The library started on the test machine with the file drivers registered, as the tool's
// own start-up leaves it.
#pragma once

#include "platform/dos/dos.h"
#include "support/io.h"
#include "support/startup.h"

namespace test_common {

inline void start_library_with_files(const dos::MachineConfig& config) {
    dos::machine_start(config);
    library_start();
    io_reset_for_tests();
    DriverNode* const chains[] = {file_driver_chain(), nullptr};
    io_init(chains);
}

}  // namespace test_common
