// Keyboard services and the break vectors (not yet carried).
#include "platform/dos/dos.h"

namespace dos {
void install_keyboard_services() {}
}  // namespace dos
