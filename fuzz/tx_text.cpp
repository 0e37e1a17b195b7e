// Airbench's number fields and transmit-data parsers, with the properties
// their contracts promise: counts stay within their limits, and a mode switch
// and back gives the same bytes.

#include "fuzz_input.h"

#include <airbench/text_codec.h>

#include <array>
#include <optional>
#include <string>

using namespace airbench;

// Runs one fuzzed text through the number-field parsers, the transmit-data parser and counter, the
// mode conversion, the byte formatter and the UTF-8 cutter, and checks their ranges, limits and
// round trips. The first input byte picks the mode and the rest is the text, but the formatter
// takes the whole input as raw bytes. The parser's result n and its buffer are kept as the
// reference for the conversion there and back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 3;  // 2 is an unknown mode
    // With size 0 both the offset and the length are 0, since size - 1 would wrap round to a huge
    // length.
    const std::string text(reinterpret_cast<const char *>(data) + (size ? 1 : 0),
                           size ? size - 1 : 0);

    const int16_t u8 = parse_u8_text(text);
    fuzz::check(u8 >= -1 && u8 <= 255, "parse_u8_text range");
    const int32_t u16 = parse_u16_text(text);
    fuzz::check(u16 >= -1 && u16 <= 65535, "parse_u16_text range");
    (void)parse_u32_word(text);
    if (const std::optional<int64_t> v = parse_decimal_field(text)) {
        fuzz::check(*v > -(int64_t(1) << 44) && *v < (int64_t(1) << 44), "decimal field bound");
        fuzz::check(parse_decimal_field(std::to_string(*v)) == v, "decimal field round trip");
    }

    std::array<uint8_t, kMaxTxPayload> out{};
    const int n = parse_tx_data(mode, out.data(), kMaxTxPayload, text);
    const int all = count_tx_data(mode, text);
    if (mode == 2) {
        fuzz::check(n == -1 && all == -1, "unknown mode");
    } else {
        fuzz::check(n >= 0 && n <= kMaxTxPayload, "parse_tx_data limit");
        fuzz::check(all >= n, "count_tx_data below parse_tx_data");
    }
    (void)tx_byte_count_text(mode, text);

    if (mode != 2) {
        // Swaps 0 and 1, which holds only because mode 2 is excluded above.
        const int other = 1 - mode;
        const std::optional<std::string> there = convert_tx_data(mode, other, text, 1u << 20);
        fuzz::check(there.has_value(), "convert_tx_data known modes");
        const std::optional<std::string> back = convert_tx_data(other, mode, *there, 1u << 20);
        fuzz::check(back.has_value(), "convert_tx_data back");
        std::array<uint8_t, kMaxTxPayload> again{};
        const int m = parse_tx_data(mode, again.data(), kMaxTxPayload, *back);
        // Compares the whole arrays. Both start zeroed, so a byte written past the count in just
        // one of them also shows.
        fuzz::check(m == n && again == out, "mode switch and back keeps the bytes");
    }

    const std::span<const uint8_t> bytes(data, size);
    for (int m = 0; m < 3; ++m) {
        char small[17];
        const size_t len = format_bytes(m, small, sizeof small, bytes.data(), bytes.size(), m == 1);
        fuzz::check(len < sizeof small && small[len] == '\0', "format_bytes stays in dest");
        const std::string s = format_bytes(m, bytes.data(), bytes.size(), true, 40);
        fuzz::check(s.size() <= 40, "format_bytes max_chars");
    }
    std::string cut = text;
    cut_utf8(cut, size / 2);
    fuzz::check(cut.size() <= size / 2, "cut_utf8 limit");
    return 0;
}
