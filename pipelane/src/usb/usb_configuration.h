#pragma once

// The descriptor tree of one configuration, parsed from the configuration
// descriptor block the device returned. The block comes from outside: the
// parser reads only the bytes it was given, whatever the length fields claim.

#include "usb/usb_endpoint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pipelane {

class UsbInterface {
public:
    static constexpr int kTableSize = 16;   // slot 0: the device's control endpoint
    static constexpr int kMaxSkipped = 11;  // foreign descriptors per interface

    // Parses the interface descriptor at the start of block and the
    // descriptors that belong to it. *consumed: bytes taken from block.
    UsbInterface(platform::DeviceFile *device, std::span<const uint8_t> block, size_t *consumed);

    uint8_t length = 0;
    uint8_t descriptor_type = 0;
    uint8_t interface_number = 0;
    uint8_t alternate_setting = 0;
    uint8_t num_endpoints = 0;
    uint8_t interface_class = 0;
    uint8_t interface_subclass = 0;
    uint8_t interface_protocol = 0;
    uint8_t interface_string = 0;
    // Entries of the configuration with this interface number, this one included.
    int shared_count = 1;
    // Bytes of the interface descriptor and the descriptors it consumed.
    size_t total_length = 0;

    // Slot i of the table, or null. Slot 0 is filled only while selected.
    UsbEndpoint *endpoint(int i) const
    {
        return i >= 0 && i < kTableSize ? table_[size_t(i)] : nullptr;
    }
    // Declared endpoints plus the control slot, as far as the table holds.
    int endpoint_slots() const { return 1 + (num_endpoints < 15 ? num_endpoints : 15); }
    void set_control_endpoint(UsbEndpoint *control) { table_[0] = control; }

private:
    std::array<UsbEndpoint *, kTableSize> table_{};
    std::vector<std::unique_ptr<UsbEndpoint>> owned_;
};

class UsbConfiguration {
public:
    static constexpr int kMaxInterfaces = 8;
    static constexpr size_t kHeadSize = 9;

    // block: the configuration descriptor as read; a block shorter than the
    // head gives a configuration without interfaces.
    UsbConfiguration(platform::DeviceFile *device, std::span<const uint8_t> block);

    uint8_t length = 0;
    uint8_t descriptor_type = 0;
    uint16_t total_length = 0;
    uint8_t num_interfaces = 0;
    uint8_t configuration_value = 0;
    uint8_t configuration_string = 0;
    uint8_t attributes = 0;
    uint8_t max_power = 0;

    int interface_count() const { return int(interfaces_.size()); }
    UsbInterface *interface(int i) const
    {
        return i >= 0 && i < interface_count() ? interfaces_[size_t(i)].get() : nullptr;
    }

private:
    std::vector<std::unique_ptr<UsbInterface>> interfaces_;
};

// The endpoint object for a descriptor's attributes byte, or null when the
// byte names no kind.
std::unique_ptr<UsbEndpoint> make_endpoint(platform::DeviceFile *device, const uint8_t *descriptor);

}  // namespace pipelane
