// A configuration descriptor block as a device returns it: the parser reads
// only the bytes it was given, whatever the length fields claim.

#include "fuzz_input.h"

#include "usb/usb_configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pipelane::UsbConfiguration config(nullptr, std::span<const uint8_t>(data, size));
    fuzz::check(config.interface_count() <= pipelane::UsbConfiguration::kMaxInterfaces,
                "interface limit");
    size_t total = 0;
    for (int i = 0; i < config.interface_count(); ++i) {
        const pipelane::UsbInterface *itf = config.interface(i);
        fuzz::check(itf != nullptr, "listed interface");
        total += itf->total_length;
        for (int e = 0; e < pipelane::UsbInterface::kTableSize; ++e)
            if (const pipelane::UsbEndpoint *ep = itf->endpoint(e))
                (void)ep->address();
    }
    fuzz::check(total <= size, "interfaces stay inside the block");
    return 0;
}
