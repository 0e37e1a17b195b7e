#pragma once

// The I/O-control interface of the board's USB driver: the codes and the
// transfer record exchanged for every transfer. The transport speaks it as a
// client; every driver behind the device layer serves it. The record is
// little-endian and packed; read and write it with the helpers below, never
// by copying a struct.

#include <platform/device.h>
#include <platform/export.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::usbdrv {

// The device-interface class under which the board's driver registers it.
// Drivers behind the device layer list boards only for this class.
inline constexpr const char *kBoardInterfaceClass = "{BB4D42FA-A327-4F05-BDA0-3DE12AA91811}";

// kBoardInterfaceClass parsed, once per process. Never blocks; any thread.
PLATFORM_API const InterfaceClass &board_interface_class();

inline constexpr uint32_t kIoctlDriverValue1 = 0x220000;      // out 4 bytes
inline constexpr uint32_t kIoctlDriverValue2 = 0x220004;      // out 4 bytes
inline constexpr uint32_t kIoctlAltSetting = 0x220008;        // out 1 byte
inline constexpr uint32_t kIoctlDeviceByte = 0x220010;        // out 1 byte
inline constexpr uint32_t kIoctlControlTransfer = 0x220020;   // record in and out
inline constexpr uint32_t kIoctlEndpointTransfer = 0x220024;  // record in and out
inline constexpr uint32_t kIoctlDriverText1 = 0x22003C;       // out 256 bytes
inline constexpr uint32_t kIoctlDriverText2 = 0x220040;       // out 256 bytes
inline constexpr uint32_t kIoctlAbortEndpoint = 0x220044;     // in 1 byte: endpoint address

// Offsets of the 38-byte record head.
inline constexpr size_t kRecRequestType = 0;      // u8: direction << 7 | type << 5 | recipient
inline constexpr size_t kRecRequest = 1;          // u8
inline constexpr size_t kRecValue = 2;            // u16
inline constexpr size_t kRecIndex = 4;            // u16
inline constexpr size_t kRecLength = 6;           // u16: data stage length
inline constexpr size_t kRecTimeoutSec = 8;       // u32: control transfers only
inline constexpr size_t kRecReserved = 12;        // u8
inline constexpr size_t kRecEndpoint = 13;        // u8: endpoint address, 0 for control
inline constexpr size_t kRecSystemStatus = 14;    // u32: filled by the driver
inline constexpr size_t kRecUsbStatus = 18;       // u32: filled by the driver
inline constexpr size_t kRecIsoTableOffset = 22;  // u32
inline constexpr size_t kRecIsoTableLength = 26;  // u32
inline constexpr size_t kRecDataOffset = 30;      // u32
inline constexpr size_t kRecDataLength = 34;      // u32
inline constexpr size_t kRecHeadSize = 38;

inline uint16_t get_le16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// USB status values a driver puts into a completed record.
inline constexpr uint32_t kUsbStatusOk = 0;
inline constexpr uint32_t kUsbStatusStall = 0xC0000004;
inline constexpr uint32_t kUsbStatusCancelled = 0xC0010000;
inline constexpr uint32_t kUsbStatusError = 0xC0000001;

// For drivers: checks the transfer record of a request and finds its data.
// False when the record is shorter than its head, its answer would not fit
// the output, its data starts inside the head or past the request's bytes,
// or (data carried in) it claims more data than it carries. Never blocks.
PLATFORM_API bool find_record_data(const IoRequest &request, bool data_in_input, size_t *offset,
                                   size_t *length);

// For drivers: a completed record, head (the request's bytes up to its data)
// with the status fields and the data length filled in, then the data. Its
// size is the byte count the driver returns.
PLATFORM_API std::vector<uint8_t> answer_record(std::vector<uint8_t> head, uint32_t system_status,
                                                uint32_t usb_status,
                                                std::span<const uint8_t> data = {});

}  // namespace platform::usbdrv
