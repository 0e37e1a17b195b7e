#pragma once

// One USB device reached through its driver's device-interface class: opens
// it, reads its descriptors into a tree and selects the first configuration
// and the interface entry of the active alternate setting.
//
// Built, opened and closed on one thread; while it is open, its endpoints may
// be used for transfers from another thread, as long as close never overlaps
// them. Device-arrival notifications are not registered: nothing in the suite
// hands a window to receive them.

#include "usb/usb_configuration.h"
#include "usb/usb_endpoint.h"

#include <platform/device.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pipelane {

class UsbDevice {
public:
    static constexpr int kMaxConfigurations = 2;
    static constexpr uint32_t kDescriptorTimeoutMs = 5000;
    // How long the device waits for any of its own requests: the
    // descriptor time-out the record carries, and a little more so that a
    // driver's own time-out answer is the one seen. A device that lets one
    // request run out is taken as not answering: the rest of its open fails
    // at once, so an open never takes much longer than one time-out.
    static constexpr int kOwnRequestWaitMs = int(kDescriptorTimeoutMs) + 1000;

    // Never fails: opens device number 0 of the class when one is present.
    // Whether it did shows in is_open() and the descriptor fields (zero when
    // nothing was opened). May block on the driver's descriptor requests,
    // about kOwnRequestWaitMs at most.
    explicit UsbDevice(const platform::InterfaceClass &cls);
    // Opens the device at a path of the class's listing instead (the same
    // as open_path).
    UsbDevice(const platform::InterfaceClass &cls, const std::string &path);
    // Closes, ignoring close failures.
    ~UsbDevice();
    UsbDevice(const UsbDevice &) = delete;
    UsbDevice &operator=(const UsbDevice &) = delete;

    // Present devices of the class (at most 255).
    uint8_t count_devices();
    // Closes first when open. True when device n is open with its tree built
    // and a configuration with an interface entry exists.
    bool open(int n);
    // As open(n), for the device listed at path (device_number() its place
    // in the listing). False when it is not listed now.
    bool open_path(const std::string &path);
    // Releases the device and everything read from it. Throws
    // std::runtime_error("Failed to close handle to driver.") when the
    // driver refuses; the device is closed afterwards all the same.
    void close();
    // Close, for the end of the object's life.
    void destroy() { close(); }

    bool is_open() const { return file_ != nullptr; }
    int device_number() const { return device_number_; }
    uint8_t device_count() const { return device_count_; }

    const std::array<uint8_t, 18> &device_descriptor() const { return descriptor_; }
    uint16_t usb_release() const { return usb_release_; }
    uint16_t vendor_id() const { return vendor_id_; }
    uint16_t product_id() const { return product_id_; }
    uint16_t device_release() const { return device_release_; }
    uint8_t device_class() const { return device_class_; }
    uint8_t device_subclass() const { return device_subclass_; }
    uint8_t device_protocol() const { return device_protocol_; }
    uint8_t max_packet_size0() const { return max_packet0_; }
    uint8_t num_configurations() const { return num_configurations_; }

    uint16_t language_id() const { return language_id_; }
    // UTF-16LE text of the string descriptors without their head, zero-filled.
    using StringBuffer = std::array<uint8_t, 256>;
    const StringBuffer &manufacturer() const { return manufacturer_; }
    const StringBuffer &product() const { return product_; }
    const StringBuffer &serial_number() const { return serial_; }

    // Kept from the driver at open; not used by the suite.
    const std::array<char, 256> &driver_text1() const { return driver_text1_; }
    const std::array<char, 256> &driver_text2() const { return driver_text2_; }
    uint32_t driver_value1() const { return driver_value1_; }
    uint32_t driver_value2() const { return driver_value2_; }
    uint8_t driver_byte() const { return driver_byte_; }

    int configuration_count() const { return int(configurations_.size()); }
    UsbConfiguration *configuration(int i) const
    {
        return i >= 0 && i < configuration_count() ? configurations_[size_t(i)].get() : nullptr;
    }
    const std::vector<uint8_t> &configuration_block(int i) const { return blocks_.at(size_t(i)); }
    UsbConfiguration *current_configuration() const { return current_config_; }
    UsbInterface *current_interface() const { return current_interface_; }
    uint8_t interface_class() const { return sel_class_; }
    uint8_t interface_subclass() const { return sel_subclass_; }
    uint8_t interface_protocol() const { return sel_protocol_; }
    uint8_t configuration_value() const { return sel_value_; }
    uint8_t configuration_attributes() const { return sel_attributes_; }
    uint8_t configuration_power() const { return sel_power_; }

    // Entries of the endpoint list, the control endpoint included; 0 when no
    // device is open or no interface entry is selected.
    int endpoint_count() const;
    // Entry i of the list, or null.
    UsbEndpoint *endpoint(int i) const;

    UsbEndpoint *bulk_in() const { return bulk_in_; }
    UsbEndpoint *bulk_out() const { return bulk_out_; }
    UsbEndpoint *interrupt_in() const { return interrupt_in_; }
    UsbEndpoint *interrupt_out() const { return interrupt_out_; }
    UsbEndpoint *iso_in() const { return iso_in_; }
    UsbEndpoint *iso_out() const { return iso_out_; }
    UsbControlEndpoint *control_endpoint() const { return control_.get(); }

    // Of the last I/O control the device issued itself (descriptors, driver data).
    uint32_t last_bytes_returned() const { return last_bytes_; }
    uint32_t last_system_status() const { return last_system_status_; }
    uint32_t last_usb_status() const { return last_usb_status_; }

private:
    // The class's device paths; device_count_ follows them.
    std::vector<std::string> list_devices();
    bool open_listed(const std::vector<std::string> &paths, int n);
    // A waiting I/O control, bounded by kOwnRequestWaitMs; 0 or the failure
    // (ETIMEDOUT when it ran out, and for every later one), *bytes what came
    // back.
    int io_wait(uint32_t code, const void *in, size_t in_len, void *out, size_t out_len,
                uint32_t *bytes);
    // GET_DESCRIPTOR into out; the data bytes received, or -1.
    int get_descriptor(uint8_t type, uint8_t index, uint16_t language, uint8_t *out,
                       uint16_t length);
    // Head first, then the whole descriptor; empty on failure.
    std::vector<uint8_t> read_string(uint8_t index, uint16_t language);
    void read_driver_data();
    void select_interface(UsbInterface *entry);
    void clear();

    const platform::InterfaceClass class_;
    std::unique_ptr<platform::DeviceFile> file_;
    int device_number_ = 0;
    uint8_t device_count_ = 0;

    std::array<uint8_t, 18> descriptor_{};
    uint16_t usb_release_ = 0;
    uint16_t vendor_id_ = 0;
    uint16_t product_id_ = 0;
    uint16_t device_release_ = 0;
    uint8_t device_class_ = 0;
    uint8_t device_subclass_ = 0;
    uint8_t device_protocol_ = 0;
    uint8_t max_packet0_ = 0;
    uint8_t num_configurations_ = 0;
    uint8_t string_manufacturer_ = 0;
    uint8_t string_product_ = 0;
    uint8_t string_serial_ = 0;

    uint16_t language_id_ = 0;
    StringBuffer manufacturer_{};
    StringBuffer product_{};
    StringBuffer serial_{};

    std::array<char, 256> driver_text1_{};
    std::array<char, 256> driver_text2_{};
    uint32_t driver_value1_ = 0;
    uint32_t driver_value2_ = 0;
    uint8_t driver_byte_ = 0;

    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<std::unique_ptr<UsbConfiguration>> configurations_;
    UsbConfiguration *current_config_ = nullptr;
    UsbInterface *current_interface_ = nullptr;
    uint8_t sel_class_ = 0;
    uint8_t sel_subclass_ = 0;
    uint8_t sel_protocol_ = 0;
    uint8_t sel_value_ = 0;
    uint8_t sel_attributes_ = 0;
    uint8_t sel_power_ = 0;

    UsbEndpoint *bulk_in_ = nullptr;
    UsbEndpoint *bulk_out_ = nullptr;
    UsbEndpoint *interrupt_in_ = nullptr;
    UsbEndpoint *interrupt_out_ = nullptr;
    UsbEndpoint *iso_in_ = nullptr;
    UsbEndpoint *iso_out_ = nullptr;
    std::unique_ptr<UsbControlEndpoint> control_;

    uint32_t last_bytes_ = 0;
    bool unresponsive_ = false;  // a request of open ran out of time
    uint32_t last_system_status_ = 0;
    uint32_t last_usb_status_ = 0;
};

}  // namespace pipelane
