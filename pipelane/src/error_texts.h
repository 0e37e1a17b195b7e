#pragma once

// The fixed text of each PL_USB_ERRCODE, filled with its detail value.

#include <pipelane/wire.h>

#include <cstdint>
#include <string>

namespace pipelane {

// How the oldest firmware accepted (PL_WIRE_MIN_FIRMWARE_RELEASE) is named.
inline constexpr const char *kMinFirmwareLabel = "4QK22003b";

// Contexts of code 5: which transfer of the polling thread failed, the
// writing of a request or the data read of a notice of that type.
inline constexpr uint32_t kContextSend = 0;
inline constexpr uint32_t kContextReturnValue = PL_WIRE_NOTICE_RETURN_VALUE;
inline constexpr uint32_t kContextEvent = PL_WIRE_NOTICE_EVENT;
inline constexpr uint32_t kContextInterrupt = PL_WIRE_NOTICE_INTERRUPT;
inline constexpr uint32_t kContextI2cError = PL_WIRE_NOTICE_I2C_ERROR;

std::string error_message(uint32_t code, uint32_t detail);

}  // namespace pipelane
