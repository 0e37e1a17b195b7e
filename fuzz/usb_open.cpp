// A whole device open over fuzzed descriptors: device descriptor,
// configuration blocks, language list and strings come from the input, as
// from a device that lies in any way; the open reads them through the real
// device layer and builds its tree, or fails cleanly.

#include "fuzz_input.h"
#include "usb/usb_device.h"

#include <platform/testing/fake_usb_driver.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    fake::Driver driver;
    driver.device = in.bytes();
    const int configurations = in.byte() % 4;
    driver.configurations.clear();
    for (int i = 0; i < configurations; ++i) {
        // Configuration blocks may be longer than 255 bytes.
        std::vector<uint8_t> block = in.bytes();
        const std::vector<uint8_t> more = in.bytes();
        block.insert(block.end(), more.begin(), more.end());
        driver.configurations.push_back(std::move(block));
    }
    driver.languages.clear();
    for (int i = in.byte() % 4; i > 0; --i)
        driver.languages.push_back(in.u16());
    driver.strings.clear();
    for (int i = in.byte() % 4; i > 0; --i) {
        const std::vector<uint8_t> s = in.bytes();
        driver.strings.emplace_back(s.begin(), s.end());
    }
    driver.alt_setting = int(int8_t(in.byte()));

    pipelane::UsbDevice dev(platform::usbdrv::board_interface_class());
    if (dev.is_open()) {
        for (int i = 0; i < dev.endpoint_count(); ++i)
            if (const pipelane::UsbEndpoint *ep = dev.endpoint(i))
                (void)ep->max_packet_size();
        for (int i = 0; i < dev.configuration_count(); ++i)
            fuzz::check(dev.configuration(i) != nullptr, "listed configuration");
    }
    try {
        dev.close();
    } catch (const std::runtime_error &) {
        // A driver that refuses the close: reported, and the device is closed.
    }
    return 0;
}
