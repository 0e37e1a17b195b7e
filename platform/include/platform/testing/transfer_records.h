#pragma once

// For tests: transfer records as a client of the board's driver builds them,
// the data area right behind the head.

#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform::testing {

// An endpoint transfer of length bytes; out fills the start of the data area.
inline std::vector<uint8_t> make_record(uint8_t endpoint, size_t length,
                                        const std::vector<uint8_t> &out = {})
{
    namespace usbdrv = platform::usbdrv;
    std::vector<uint8_t> rec(usbdrv::kRecHeadSize + length, 0);
    rec[usbdrv::kRecEndpoint] = endpoint;
    usbdrv::put_le32(rec.data() + usbdrv::kRecDataOffset, usbdrv::kRecHeadSize);
    usbdrv::put_le32(rec.data() + usbdrv::kRecDataLength, uint32_t(length));
    std::copy(out.begin(), out.end(), rec.begin() + usbdrv::kRecHeadSize);
    return rec;
}

// A control transfer with its setup packet and a 5-second limit.
inline std::vector<uint8_t> make_setup(uint8_t type, uint8_t request, uint16_t value,
                                       uint16_t index, uint16_t length)
{
    namespace usbdrv = platform::usbdrv;
    std::vector<uint8_t> rec = make_record(0, length);
    rec[usbdrv::kRecRequestType] = type;
    rec[usbdrv::kRecRequest] = request;
    usbdrv::put_le16(rec.data() + usbdrv::kRecValue, value);
    usbdrv::put_le16(rec.data() + usbdrv::kRecIndex, index);
    usbdrv::put_le16(rec.data() + usbdrv::kRecLength, length);
    usbdrv::put_le32(rec.data() + usbdrv::kRecTimeoutSec, 5);
    return rec;
}

}  // namespace platform::testing
