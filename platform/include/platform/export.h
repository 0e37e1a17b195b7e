#pragma once

// The platform layer is one shared library so that its process-wide state
// (device drivers, the message-box handler, named events) exists once even
// though several of our shared libraries use it.
#if defined(TRX_PLATFORM_BUILD)
#define PLATFORM_API __attribute__((visibility("default")))
#else
#define PLATFORM_API
#endif
