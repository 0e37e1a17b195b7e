#include <platform/hex_digit.h>
#include <platform/value_text.h>

#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {

// "0x" and at least one digit right after it; max_digits 0 takes every digit
// and refuses a value above 32 bits.
bool scan_hex(std::string_view text, size_t max_digits, uint32_t *out, size_t *end)
{
    if (text.size() < 3 || text[0] != '0' || text[1] != 'x')
        return false;
    uint64_t value = 0;
    size_t i = 2;
    for (; i < text.size() && (max_digits == 0 || i - 2 < max_digits); ++i) {
        const int d = hex_digit_value(text[i]);
        if (d < 0)
            break;
        value = value * 16 + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFu)
            return false;
    }
    if (i == 2)
        return false;
    *out = static_cast<uint32_t>(value);
    if (end)
        *end = i;
    return true;
}

// Where a C99 hexadecimal float would start: blanks as scanf skips them, a
// sign, then "0x" or "0X".
bool hex_float_ahead(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    return i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
}

void set_end(size_t *end, int consumed)
{
    if (end)
        *end = static_cast<size_t>(consumed);
}

}  // namespace

bool scan_hex_prefixed(std::string_view text, uint32_t *out, size_t *end)
{
    return scan_hex(text, 0, out, end);
}

bool scan_hex_prefixed_6(std::string_view text, uint32_t *out, size_t *end)
{
    return scan_hex(text, 6, out, end);
}

bool scan_hex_prefixed_2(std::string_view text, uint32_t *out, size_t *end)
{
    return scan_hex(text, 2, out, end);
}

// sscanf itself gives the exact C semantics of the decimal forms
// (whitespace, signs, overflow); the formats are literals so that the
// compiler checks them against the destination types.
bool scan_unsigned(std::string_view text, uint32_t *out, size_t *end)
{
    const std::string s(text);
    unsigned v;
    int consumed = 0;
    if (std::sscanf(s.c_str(), "%u%n", &v, &consumed) != 1)
        return false;
    *out = v;
    set_end(end, consumed);
    return true;
}

bool scan_int(std::string_view text, int32_t *out, size_t *end)
{
    const std::string s(text);
    int v;
    int consumed = 0;
    if (std::sscanf(s.c_str(), "%d%n", &v, &consumed) != 1)
        return false;
    *out = v;
    set_end(end, consumed);
    return true;
}

bool scan_double(std::string_view text, double *out, size_t *end)
{
    const std::string s(text);
    double v;
    int consumed = 0;
    if (hex_float_ahead(s) || std::sscanf(s.c_str(), "%lf%n", &v, &consumed) != 1)
        return false;
    *out = v;
    set_end(end, consumed);
    return true;
}

bool scan_float(std::string_view text, float *out, size_t *end)
{
    const std::string s(text);
    float v;
    int consumed = 0;
    if (hex_float_ahead(s) || std::sscanf(s.c_str(), "%f%n", &v, &consumed) != 1)
        return false;
    *out = v;
    set_end(end, consumed);
    return true;
}

std::string format_value(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

}  // namespace platform
