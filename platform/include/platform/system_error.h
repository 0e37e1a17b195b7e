#pragma once

// The system's text for an error code: the errno values the platform layer
// reports stand where the system error codes of the original platform stood.

#include <platform/export.h>

#include <string>

namespace platform {

// The text of an errno value ("No such file or directory"); an unknown value
// gives the system's "Unknown error N". Thread-safe, never fails.
PLATFORM_API std::string system_error_text(int code);

// The calling thread's last error (errno) as the platform layer left it.
PLATFORM_API int last_system_error();

}  // namespace platform
