// File, directory and device services (not yet carried: every call is an unknown function).
#include "platform/dos/dos.h"

namespace dos {
void install_file_services() {}
}  // namespace dos
