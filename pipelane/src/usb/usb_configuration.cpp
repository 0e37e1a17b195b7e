/*
 * Walks a raw configuration descriptor block and builds a tree of interface entries, each owning
 * its endpoint objects. The configuration steps from descriptor to descriptor and hands the
 * remaining bytes to an interface parser at each interface descriptor. That parser reports how
 * many bytes it took, and the outer walk resumes there. Both walks stop at the first entry whose
 * length is zero or runs past the end, keeping what was parsed so far.
 */
#include "usb/usb_configuration.h"

#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace pipelane {

namespace {
constexpr uint8_t kTypeInterface = 4;
constexpr uint8_t kTypeEndpoint = 5;
constexpr size_t kInterfaceSize = 9;
constexpr size_t kEndpointSize = 7;
}  // namespace

// The endpoint constructor reads bytes 0 to 6, so the caller must have checked that the descriptor
// holds at least seven.
std::unique_ptr<UsbEndpoint> make_endpoint(platform::DeviceFile *device, const uint8_t *descriptor)
{
    switch (descriptor[3]) {
    case 0: return std::make_unique<UsbControlEndpoint>(device, descriptor);
    case 1: return std::make_unique<UsbIsoEndpoint>(device, descriptor);
    case 2: return std::make_unique<UsbBulkEndpoint>(device, descriptor);
    case 3: return std::make_unique<UsbInterruptEndpoint>(device, descriptor);
    default: return nullptr;
    }
}

UsbInterface::UsbInterface(platform::DeviceFile *device, std::span<const uint8_t> block,
                           size_t *consumed)
{
    const uint8_t *d = block.data();
    const size_t n = block.size();
    uint8_t head[kInterfaceSize] = {};
    // Reads the length byte before any size check, so block must not be empty. The zeroed head
    // leaves missing fields at 0 when fewer than nine bytes are present.
    const size_t own = std::min<size_t>(d[0], n);
    std::memcpy(head, d, std::min(own, kInterfaceSize));
    length = head[0];
    descriptor_type = head[1];
    interface_number = head[2];
    alternate_setting = head[3];
    num_endpoints = head[4];
    interface_class = head[5];
    interface_subclass = head[6];
    interface_protocol = head[7];
    interface_string = head[8];

    size_t pos = own;
    int found = 0;
    int skipped = 0;
    while (found < num_endpoints && pos + 2 <= n) {
        const size_t len = d[pos];
        const uint8_t type = d[pos + 1];
        // A zero length byte would never advance, a descriptor running past
        // the block cannot be read, and a new interface descriptor is the
        // next entry however many endpoints this one declared.
        if (len == 0 || pos + len > n || type == kTypeInterface)
            break;
        if (type == kTypeEndpoint) {
            ++found;
            // Slot 0 is reserved for the control endpoint, so found starts storing at slot 1 and
            // stops after 15. Further or too short endpoint descriptors still count towards
            // num_endpoints but leave no object.
            if (found < kTableSize && len >= kEndpointSize) {
                auto ep = make_endpoint(device, d + pos);
                table_[size_t(found)] = ep.get();
                if (ep)
                    owned_.push_back(std::move(ep));
            }
        } else {
            // The twelfth foreign descriptor ends this interface without being consumed. The
            // configuration walk then meets it and steps over it.
            if (skipped == kMaxSkipped)
                break;
            ++skipped;
        }
        pos += len;
    }
    total_length = pos;
    *consumed = pos;
}

UsbConfiguration::UsbConfiguration(platform::DeviceFile *device, std::span<const uint8_t> block)
{
    const uint8_t *d = block.data();
    if (block.size() < kHeadSize)
        return;
    length = d[0];
    descriptor_type = d[1];
    total_length = platform::usbdrv::get_le16(d + 2);
    num_interfaces = d[4];
    configuration_value = d[5];
    configuration_string = d[6];
    attributes = d[7];
    max_power = d[8];

    const size_t limit = std::min<size_t>(total_length, block.size());
    size_t pos = kHeadSize;
    while (pos + 2 <= limit && interface_count() < kMaxInterfaces) {
        const size_t len = d[pos];
        if (len == 0 || pos + len > limit)
            break;
        // A shorter interface descriptor falls to the else branch and is stepped over. For a full
        // one, consumed is at least len, so the walk moves forward.
        if (d[pos + 1] == kTypeInterface && len >= kInterfaceSize) {
            size_t consumed = 0;
            interfaces_.push_back(
                std::make_unique<UsbInterface>(device, block.subspan(pos, limit - pos), &consumed));
            pos += consumed;
        } else {
            pos += len;
        }
    }

    // Alternate settings repeat an interface number. The counts are complete only after a first
    // pass over the entries: numbers 0, 0, 1 give shared counts 2, 2, 1.
    std::map<uint8_t, int> per_number;
    for (auto &i : interfaces_)
        ++per_number[i->interface_number];
    for (auto &i : interfaces_)
        i->shared_count = per_number[i->interface_number];
}

}  // namespace pipelane
