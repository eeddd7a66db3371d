// The program's entry: start-up, the driver, and its result as the exit code.
#include "support/startup.h"

void program_entry() {
    library_start();
    library_exit(std::uint16_t(run_dump()));
}
