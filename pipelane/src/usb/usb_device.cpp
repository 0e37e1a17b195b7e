#include "usb/usb_device.h"

#include <platform/event.h>
#include <platform/usb_driver_interface.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pipelane {

namespace drv = platform::usbdrv;

namespace {
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kTypeDevice = 1;
constexpr uint8_t kTypeConfiguration = 2;
constexpr uint8_t kTypeString = 3;
constexpr uint16_t kLanguageUsEnglish = 0x0409;
}  // namespace

UsbDevice::UsbDevice(const platform::InterfaceClass &cls) : class_(cls) { open(0); }

UsbDevice::UsbDevice(const platform::InterfaceClass &cls, const std::string &path) : class_(cls)
{
    open_path(path);
}

UsbDevice::~UsbDevice()
{
    try {
        close();
    } catch (...) {
        // Nothing can be done about a refused close at the end of life.
    }
}

std::vector<std::string> UsbDevice::list_devices()
{
    std::vector<std::string> paths = platform::enumerate_device_interfaces(class_);
    // The count fits a byte by stopping at 255, while the returned list keeps every path. With 300
    // paths, open accepts numbers 0 to 254.
    device_count_ = uint8_t(std::min<size_t>(paths.size(), 255));
    return paths;
}

uint8_t UsbDevice::count_devices()
{
    list_devices();
    return device_count_;
}

// Issues one request and waits for it, so callers see a plain synchronous result. Once
// unresponsive_ is set, the driver is not called at all and the answer is ETIMEDOUT with zero
// bytes.
int UsbDevice::io_wait(uint32_t code, const void *in, size_t in_len, void *out, size_t out_len,
                       uint32_t *bytes)
{
    *bytes = 0;
    if (unresponsive_)
        return ETIMEDOUT;
    platform::Overlapped ov;
    ov.event = platform::Event::create(platform::Event::Reset::Auto, false);
    if (!ov.event)
        return errno ? errno : ENOMEM;
    int rc = file_->io_control(code, in, in_len, out, out_len, ov, bytes);
    if (rc == EINPROGRESS)
        rc = file_->overlapped_result_for(ov, bytes, kOwnRequestWaitMs);
    // Still pending after the bounded wait counts as a time-out, the same as when the driver
    // reports one itself. Either way the flag below is set.
    if (rc == EINPROGRESS)
        rc = ETIMEDOUT;
    if (rc == ETIMEDOUT)
        unresponsive_ = true;
    return rc;
}

// Sends one record that carries the request in its head and has room for the answer behind it. On
// failure out is left untouched, and the status fields keep what the record held.
int UsbDevice::get_descriptor(uint8_t type, uint8_t index, uint16_t language, uint8_t *out,
                              uint16_t length)
{
    std::vector<uint8_t> rec(drv::kRecHeadSize + length, 0);
    uint8_t *r = rec.data();
    r[drv::kRecRequestType] = 0x80;
    r[drv::kRecRequest] = kGetDescriptor;
    // The descriptor type goes in the high byte and the index in the low byte, so string 2 is
    // asked for as 0x0302.
    drv::put_le16(r + drv::kRecValue, uint16_t((type << 8) | index));
    drv::put_le16(r + drv::kRecIndex, language);
    drv::put_le16(r + drv::kRecLength, length);
    drv::put_le32(r + drv::kRecTimeoutSec, control_timeout_seconds(kDescriptorTimeoutMs));
    drv::put_le32(r + drv::kRecDataOffset, uint32_t(drv::kRecHeadSize));
    drv::put_le32(r + drv::kRecDataLength, length);

    uint32_t bytes = 0;
    const int rc = io_wait(drv::kIoctlControlTransfer, r, rec.size(), r, rec.size(), &bytes);
    last_bytes_ = bytes;
    last_system_status_ = drv::get_le32(r + drv::kRecSystemStatus);
    last_usb_status_ = drv::get_le32(r + drv::kRecUsbStatus);
    if (rc != 0 || last_system_status_ != 0 || last_usb_status_ != 0)
        return -1;
    // The byte count covers the record head too, so the head is taken off first. A count no larger
    // than the head gives 0 instead of wrapping, and the clamp to length keeps the copy inside
    // out.
    const uint32_t count =
        std::min<uint32_t>(bytes > drv::kRecHeadSize ? bytes - drv::kRecHeadSize : 0, length);
    std::memcpy(out, r + drv::kRecHeadSize, count);
    return int(count);
}

std::vector<uint8_t> UsbDevice::read_string(uint8_t index, uint16_t language)
{
    uint8_t head[2] = {};
    // The first byte of a descriptor is its full length. Two bytes are enough to learn it, and a
    // length under 2 could not even hold the head.
    if (get_descriptor(kTypeString, index, language, head, 2) < 2 || head[0] < 2)
        return {};
    std::vector<uint8_t> full(head[0], 0);
    const int got = get_descriptor(kTypeString, index, language, full.data(), head[0]);
    if (got < 2)
        return {};
    // A short answer shrinks the vector to the bytes received, so callers can rely on its size.
    full.resize(size_t(got));
    return full;
}

void UsbDevice::read_driver_data()
{
    uint32_t bytes = 0;
    uint8_t value[4] = {};
    if (io_wait(drv::kIoctlDeviceByte, nullptr, 0, value, 1, &bytes) == 0 && bytes >= 1)
        driver_byte_ = value[0];
    // A failed or empty answer clears the whole buffer, so nothing partly written is kept as text.
    if (io_wait(drv::kIoctlDriverText1, nullptr, 0, driver_text1_.data(), driver_text1_.size(),
                &bytes) != 0 ||
        bytes == 0)
        driver_text1_.fill(0);
    if (io_wait(drv::kIoctlDriverText2, nullptr, 0, driver_text2_.data(), driver_text2_.size(),
                &bytes) != 0 ||
        bytes == 0)
        driver_text2_.fill(0);
    // Texts are kept terminated whatever the driver sent.
    driver_text1_.back() = 0;
    driver_text2_.back() = 0;
    std::memset(value, 0, sizeof value);
    if (io_wait(drv::kIoctlDriverValue1, nullptr, 0, value, 4, &bytes) == 0 && bytes >= 4)
        driver_value1_ = drv::get_le32(value);
    std::memset(value, 0, sizeof value);
    if (io_wait(drv::kIoctlDriverValue2, nullptr, 0, value, 4, &bytes) == 0 && bytes >= 4)
        driver_value2_ = drv::get_le32(value);
}

bool UsbDevice::open(int n)
{
    if (is_open()) {
        try {
            close();
        } catch (const std::runtime_error &) {
            // The handle is released either way; a fresh open can go on.
        }
    }
    // One listing gives both the count and the path: listing probes every
    // board's driver.
    return open_listed(list_devices(), n);
}

bool UsbDevice::open_path(const std::string &path)
{
    if (is_open()) {
        try {
            close();
        } catch (const std::runtime_error &) {
            // As in open(n).
        }
    }
    const std::vector<std::string> paths = list_devices();
    const auto at = std::find(paths.begin(), paths.end(), path);
    return open_listed(paths, at == paths.end() ? -1 : int(at - paths.begin()));
}

// Called closed, with the listing just made.
bool UsbDevice::open_listed(const std::vector<std::string> &paths, int n)
{
    unresponsive_ = false;
    if (n < 0 || n >= device_count_)
        return false;
    int error = 0;
    file_ = platform::DeviceFile::open(paths[size_t(n)], &error);
    if (!file_)
        return false;
    device_number_ = n;

    const int got = get_descriptor(kTypeDevice, 0, 0, descriptor_.data(), 18);
    if (got < 18)
        std::fill(descriptor_.begin() + std::max(got, 0), descriptor_.end(), 0);
    const uint8_t *d = descriptor_.data();
    usb_release_ = drv::get_le16(d + 2);
    device_class_ = d[4];
    device_subclass_ = d[5];
    device_protocol_ = d[6];
    max_packet0_ = d[7];
    vendor_id_ = drv::get_le16(d + 8);
    product_id_ = drv::get_le16(d + 10);
    device_release_ = drv::get_le16(d + 12);
    string_manufacturer_ = d[14];
    string_product_ = d[15];
    string_serial_ = d[16];
    num_configurations_ = d[17];

    const auto languages = read_string(0, 0);
    for (size_t i = 2; i + 1 < languages.size(); i += 2) {
        const uint16_t id = drv::get_le16(languages.data() + i);
        if (i == 2)
            language_id_ = id;
        if (id == kLanguageUsEnglish)
            language_id_ = id;
    }

    // Index 0 names no string; asking for it would return the language list.
    const std::pair<uint8_t, StringBuffer *> strings[] = {
        {string_manufacturer_, &manufacturer_},
        {string_product_, &product_},
        {string_serial_, &serial_},
    };
    for (const auto &[index, buffer] : strings) {
        buffer->fill(0);
        if (index == 0)
            continue;
        const auto s = read_string(index, language_id_);
        if (s.size() > 2)
            std::copy(s.begin() + 2, s.end(), buffer->begin());
    }

    read_driver_data();

    const int configs = std::min<int>(num_configurations_, kMaxConfigurations);
    for (int i = 0; i < configs; ++i) {
        uint8_t head[UsbConfiguration::kHeadSize] = {};
        if (get_descriptor(kTypeConfiguration, uint8_t(i), 0, head, sizeof head) < int(sizeof head))
            continue;
        const uint16_t total = std::max<uint16_t>(drv::get_le16(head + 2), sizeof head);
        std::vector<uint8_t> block(total, 0);
        const int full = get_descriptor(kTypeConfiguration, uint8_t(i), 0, block.data(), total);
        if (full < int(sizeof head))
            continue;
        block.resize(size_t(full));
        configurations_.push_back(std::make_unique<UsbConfiguration>(file_.get(), block));
        blocks_.push_back(std::move(block));
    }

    control_ = std::make_unique<UsbControlEndpoint>(file_.get(), max_packet0_);

    if (configurations_.empty() || configurations_[0]->interface_count() == 0)
        return false;

    current_config_ = configurations_[0].get();
    sel_value_ = current_config_->configuration_value;
    sel_attributes_ = current_config_->attributes;
    sel_power_ = current_config_->max_power;

    uint8_t alt = 0xFF;
    uint32_t bytes = 0;
    if (io_wait(drv::kIoctlAltSetting, nullptr, 0, &alt, 1, &bytes) != 0 || bytes == 0)
        alt = 0xFF;
    for (int i = 0; i < current_config_->interface_count(); ++i) {
        UsbInterface *entry = current_config_->interface(i);
        if (entry->alternate_setting == alt) {
            select_interface(entry);
            break;
        }
    }
    return true;
}

// Publishes the entry and fills one shortcut for each kind and direction. The shortcuts are
// cleared first, so a kind the entry lacks reads as null.
void UsbDevice::select_interface(UsbInterface *entry)
{
    current_interface_ = entry;
    entry->set_control_endpoint(control_.get());
    sel_class_ = entry->interface_class;
    sel_subclass_ = entry->interface_subclass;
    sel_protocol_ = entry->interface_protocol;
    bulk_in_ = bulk_out_ = interrupt_in_ = interrupt_out_ = iso_in_ = iso_out_ = nullptr;
    for (int i = 1; i < UsbInterface::kTableSize; ++i) {
        UsbEndpoint *ep = entry->endpoint(i);
        if (!ep)
            continue;
        UsbEndpoint **slot = nullptr;
        switch (ep->kind()) {
        case EndpointKind::Bulk: slot = ep->is_in() ? &bulk_in_ : &bulk_out_; break;
        case EndpointKind::Interrupt: slot = ep->is_in() ? &interrupt_in_ : &interrupt_out_; break;
        case EndpointKind::Isochronous: slot = ep->is_in() ? &iso_in_ : &iso_out_; break;
        case EndpointKind::Control: break;
        }
        // The first endpoint of a kind and direction in table order keeps the shortcut. Later ones
        // are reachable through endpoint(i), and control endpoints get no shortcut here.
        if (slot && !*slot)
            *slot = ep;
    }
}

int UsbDevice::endpoint_count() const
{
    // Based on the declared number of endpoints, so a slot inside this count can still be null
    // when its descriptor was missing or unusable.
    return is_open() && current_interface_ ? current_interface_->endpoint_slots() : 0;
}

UsbEndpoint *UsbDevice::endpoint(int i) const
{
    return i >= 0 && i < endpoint_count() ? current_interface_->endpoint(i) : nullptr;
}

// The error is held back until the handle is dropped and the fields are cleared, so the object is
// closed even when this throws. No transfer may be running, because its endpoint is destroyed
// here.
void UsbDevice::close()
{
    int rc = 0;
    if (file_) {
        rc = file_->close();
        file_.reset();
    }
    clear();
    if (rc != 0)
        throw std::runtime_error("Failed to close handle to driver.");
}

// The last request's byte count and statuses, the device number and the unresponsive flag are not
// reset here. The flag is reset by open.
void UsbDevice::clear()
{
    descriptor_.fill(0);
    usb_release_ = vendor_id_ = product_id_ = device_release_ = 0;
    device_class_ = device_subclass_ = device_protocol_ = max_packet0_ = 0;
    num_configurations_ = 0;
    string_manufacturer_ = string_product_ = string_serial_ = 0;
    language_id_ = 0;
    manufacturer_.fill(0);
    product_.fill(0);
    serial_.fill(0);
    driver_text1_.fill(0);
    driver_text2_.fill(0);
    driver_value1_ = driver_value2_ = 0;
    driver_byte_ = 0;
    current_interface_ = nullptr;
    current_config_ = nullptr;
    configurations_.clear();
    blocks_.clear();
    control_.reset();
    bulk_in_ = bulk_out_ = interrupt_in_ = interrupt_out_ = iso_in_ = iso_out_ = nullptr;
    device_count_ = 0;
    sel_class_ = sel_subclass_ = sel_protocol_ = 0;
    sel_value_ = sel_attributes_ = sel_power_ = 0;
}

}  // namespace pipelane
