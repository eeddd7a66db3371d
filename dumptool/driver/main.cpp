// The dump tool's process entry: set the DOS machine up from the host, then start-up.
#include "dumptool/driver/run_dump.h"
#include "platform/dos/dos.h"
#include "support/startup.h"

int main(int argc, char** argv) {
    dos::machine_start(dos::config_from_host(argc, argv));
    program_entry(run_dump);
}
