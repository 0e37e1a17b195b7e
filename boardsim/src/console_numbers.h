#pragma once

// The numbers of console commands, read one way for the board's own
// commands and the firmware's: hex without a sign, "0x" optional; decimal
// with an optional sign; nothing around them.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace boardsim::console {

// At most 8 hex digits, no larger than max.
std::optional<unsigned long> parse_hex(const std::string &text, unsigned long max);
// A whole decimal number from min to max.
std::optional<long> parse_dec(const std::string &text, long min, long max);
// A finite decimal fraction from lo to hi.
std::optional<double> parse_real(const std::string &text, double lo, double hi);
// words[from..], one byte each (a hex number up to ff).
std::optional<std::vector<uint8_t>> parse_byte_words(const std::vector<std::string> &words,
                                                     std::size_t from);
// The rest of in: hex bytes as separate words ("41 42") or run together
// ("4142", "0x4142"), two digits a byte.
std::optional<std::vector<uint8_t>> parse_hex_bytes(std::istream &in);

}  // namespace boardsim::console
