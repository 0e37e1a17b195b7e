#pragma once

namespace platform::detail {

// Registers the drivers built into the platform library with the device
// layer. Called once, on the first enumeration.
void register_builtin_drivers();

}  // namespace platform::detail
