/*
 * Builds the request byte for a readback, records it in register 7 and turns the returned word
 * into text.
 */
#include <trx5590/readback.h>

#include <platform/value_text.h>

namespace trx5590 {

bool adcModeListEnabled(int mode) { return mode == 1; }

uint8_t readbackRequest(int mode, int adcInput)
{
    // Mode 1 with input 2 gives 0x10 + 4 + 2 = 0x16.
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
#include "readback_decoder.inc"
}

}  // namespace trx5590
