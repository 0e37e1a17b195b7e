#include "drivers/builtin.h"

namespace platform::detail {

// One line per built-in driver goes here, each registering a driver object
// that lives for the rest of the process (boardsim processes, USB boards).
// The in-process simulated board is not built in: a test attaches it itself.
void register_builtin_drivers()
{
    void register_usbhost_driver();
    register_usbhost_driver();  // drivers/usbhost.h
    void register_simsocket_driver();
    register_simsocket_driver();  // drivers/simsocket.h
}

}  // namespace platform::detail
