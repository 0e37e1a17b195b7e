/*
 * Turns console words into numbers, or into nullopt when the text is malformed or out of range.
 * Both byte readers pass their digits to parse_hex, so one digit check serves them; a bad byte
 * discards the whole list. The decimal and real readers convert first, then test where the
 * conversion stopped.
 */
#include "console_numbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace boardsim::console {

std::optional<unsigned long> parse_hex(const std::string &text, unsigned long max)
{
    std::string digits = text;
    // A bare "0x" is too short for this and fails the digit check at its x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // Eight hex digits fit in 32 bits, so strtoul cannot overflow.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    // strtoul alone would take blanks, a sign and a second "0x".
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    const unsigned long v = std::strtoul(digits.c_str(), nullptr, 16);
    if (v > max)
        return std::nullopt;
    return v;
}

std::optional<long> parse_dec(const std::string &text, long min, long max)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < min || v > max)
        return std::nullopt;
    return v;
}

std::optional<double> parse_real(const std::string &text, double lo, double hi)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // A NaN would pass both range comparisons, hence the isfinite test.
    if (*end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return std::nullopt;
    return v;
}

std::optional<std::vector<uint8_t>> parse_byte_words(const std::vector<std::string> &words,
                                                     std::size_t from)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = from; i < words.size(); ++i) {
        const auto b = parse_hex(words[i], 0xFF);
        if (!b)
            return std::nullopt;
        bytes.push_back(uint8_t(*b));
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> parse_hex_bytes(std::istream &in)
{
    std::vector<uint8_t> bytes;
    std::string token;
    while (in >> token) {
        if (token.starts_with("0x") || token.starts_with("0X"))
            token.erase(0, 2);
        if (token.empty() || token.size() % 2)
            return std::nullopt;
        for (std::size_t i = 0; i < token.size(); i += 2) {
            // A two-character piece is never stripped of a prefix, so "410x42" fails at its second
            // piece, "0x".
            const auto b = parse_hex(token.substr(i, 2), 0xFF);
            if (!b)
                return std::nullopt;
            bytes.push_back(uint8_t(*b));
        }
    }
    // No tokens at all gives an empty vector, not nullopt.
    return bytes;
}

}  // namespace boardsim::console
