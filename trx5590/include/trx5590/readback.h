#pragma once

// The readback request byte, the R7 word it leaves in the image, and the
// decoding of the returned word. Pure functions: the caller makes the remote
// call (dd_read_5590_reg with the request byte) and passes its 32-bit word.

#include <trx5590/register_image.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trx5590 {

// "Readback mode" and "ADC mode" lists, in position order.
inline constexpr std::array<std::string_view, 4> kReadbackModeTexts = {"AFC word", "ADC output",
                                                                       "Filter cal", "Silicon rev"};
inline constexpr std::array<std::string_view, 4> kAdcModeTexts = {"Measure RSSI", "Battery voltage",
                                                                  "Temp sensor", "TO external pin"};

// The "ADC mode" list is enabled only for mode 1 ("ADC output").
bool adcModeListEnabled(int mode);

// 0x10 + 4 x (mode & 3) + (adcInput & 3), where adcInput counts only for
// mode 1 (0 otherwise): readbackEnable set, the mode and input in R7's
// layout shifted down by four bits.
uint8_t readbackRequest(int mode, int adcInput);

// Records a request in the image: setRegister(7, request << 4), leaving
// written alone so that R7 shows as modified.
void recordReadbackRequest(RegisterImage &img, uint8_t request);

// The result line for the returned word, e.g. "AFC word 0x1234",
// "RSSI level 69, filter gain 1, LNA gain 1", "Battery voltage 3.32 V",
// "Product code 0x21, Revision code 0x05"; "Invalid ADC mode!" and
// "Invalid readback mode" for positions outside the lists. adcInput is used
// only for mode 1. The rules are the table trx5590/readback_rules.json,
// which the Python package decodes from as well.
std::string decodeReadback(int mode, int adcInput, uint32_t word);

}  // namespace trx5590
