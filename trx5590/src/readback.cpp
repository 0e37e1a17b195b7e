#include <trx5590/readback.h>

#include <platform/value_text.h>

namespace trx5590 {

bool adcModeListEnabled(int mode) { return mode == 1; }

uint8_t readbackRequest(int mode, int adcInput)
{
    const unsigned m = static_cast<unsigned>(mode) & 3u;
    const unsigned input = mode == 1 ? static_cast<unsigned>(adcInput) & 3u : 0u;
    return static_cast<uint8_t>(0x10u + 4u * m + input);
}

void recordReadbackRequest(RegisterImage &img, uint8_t request)
{
    img.setRegister(7, static_cast<uint32_t>(request) << 4);
}

std::string decodeReadback(int mode, int adcInput, uint32_t v)
{
    using platform::format_value;
    switch (mode) {
    case 0: return format_value("AFC word 0x%04x", static_cast<unsigned>(v & 0xFFFFu));
    case 1:
        switch (adcInput) {
        case 0:
            return format_value("RSSI level %d, filter gain %d, LNA gain %d",
                                static_cast<int>(v & 0x7Fu), static_cast<int>((v >> 7) & 3u),
                                static_cast<int>((v >> 9) & 3u));
        case 1: return format_value("Battery voltage %.2f V", (v & 0xFFu) * 0.04739336492890995);
        case 2:
            return format_value("Temp sensor voltage %.2f V", (v & 0xFFu) * 0.023752969121140142);
        case 3: return format_value("ADCIN voltage %.2f V", (v & 0xFFu) * 0.023752969121140142);
        default: return "Invalid ADC mode!";
        }
    case 2: return format_value("Filter cal %d", static_cast<int>(v & 0xFFFFu));
    case 3:
        return format_value("Product code 0x%02x, Revision code 0x%02x",
                            static_cast<unsigned>((v >> 8) & 0xFFu),
                            static_cast<unsigned>(v & 0xFFu));
    default: return "Invalid readback mode";
    }
}

}  // namespace trx5590
