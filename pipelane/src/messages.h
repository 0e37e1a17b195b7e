#pragma once

// The fixed message of each PL_USB_ERRCODE, filled with its detail value.

#include <cstdint>
#include <string>

namespace pipelane {

inline constexpr uint16_t kMinFirmwareRelease = 0x0032;
inline constexpr const char *kMinFirmwareLabel = "4QK22003b";
inline constexpr int kMaxRequestLength = 254;

// Contexts of code 5: which transfer of the polling thread failed.
inline constexpr uint32_t kContextSend = 0;
inline constexpr uint32_t kContextReturnValue = 1;
inline constexpr uint32_t kContextEvent = 2;
inline constexpr uint32_t kContextInterrupt = 3;
inline constexpr uint32_t kContextI2cError = 16;

std::string error_message(uint32_t code, uint32_t detail);

}  // namespace pipelane
