#include <airbench/text_codec.h>

#include <platform/hex_digit.h>
#include <platform/value_text.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace airbench {

namespace {

using platform::hex_digit_value;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Literal {
    bool negative = false;
    uint64_t magnitude = 0;  // saturates at kSaturated
};

// Far above any 32-bit value, so a clamped magnitude still fails the callers' range checks, and
// small enough that one more step of times 16 plus 15 cannot overflow 64 bits.
constexpr uint64_t kSaturated = uint64_t(1) << 40;

// The C library's integer reading with base 0, but with a magnitude that
// saturates instead of depending on the width of long.
Literal read_literal(std::string_view text)
{
    if (text.size() > kFieldTextMax)
        text = text.substr(0, kFieldTextMax);
    Literal lit;
    size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        lit.negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '0') {
        // The prefix counts when a hex digit follows it: "0x1F" reads as 31, while "0xg" falls to
        // octal and reads the 0 alone. A plain leading zero also means octal, so "010" is 8 and
        // "09" is 0.
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            hex_digit_value(text[i + 2]) >= 0) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    for (; i < text.size(); ++i) {
        const int d = hex_digit_value(text[i]);
        if (d < 0 || d >= base)
            break;
        lit.magnitude = lit.magnitude * uint64_t(base) + uint64_t(d);
        if (lit.magnitude > kSaturated)
            lit.magnitude = kSaturated;
    }
    return lit;
}

int64_t signed_value(const Literal &lit)
{
    return lit.negative ? -int64_t(lit.magnitude) : int64_t(lit.magnitude);
}

}  // namespace

// Text with no digits reads as 0, not as an error; -1 stands for a value outside 0 to 255, such as
// "256" or "-5".
int16_t parse_u8_text(std::string_view text)
{
    const int64_t v = signed_value(read_literal(text));
    return (v >= 0 && v <= 255) ? int16_t(v) : int16_t(-1);
}

int32_t parse_u16_text(std::string_view text)
{
    const int64_t v = signed_value(read_literal(text));
    return (v >= 0 && v <= 65535) ? int32_t(v) : -1;
}

// Too large a magnitude gives the highest word whatever its sign. Otherwise a minus wraps modulo
// 2^32, so "-2" gives 0xFFFFFFFE.
uint32_t parse_u32_word(std::string_view text)
{
    const Literal lit = read_literal(text);
    if (lit.magnitude > 0xFFFFFFFFu)
        return 0xFFFFFFFFu;
    const auto m = uint32_t(lit.magnitude);
    return lit.negative ? uint32_t(0u - m) : m;
}

bool is_integer_text(std::string_view text)
{
    if (text.size() > kFieldTextMax)
        text = text.substr(0, kFieldTextMax);
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        text.remove_prefix(1);
    int base = 10;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == '0') {
        base = 8;
    }
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [base](char c) {
        const int d = hex_digit_value(c);
        return d >= 0 && d < base;
    });
}

bool fits_u32_word(std::string_view text) { return read_literal(text).magnitude <= 0xFFFFFFFFu; }

std::optional<int64_t> parse_decimal_field(std::string_view text)
{
    size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == end)
        return std::nullopt;
    int64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        if (v > (int64_t(1) << 40))
            return std::nullopt;  // no field's kind holds it
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

// Pairs hex digits through pending, which holds a first digit until the next character decides the
// byte. In "0x1 23" the 1 is closed by the blank and gives 0x01, then 2 and 3 give 0x23. Other
// characters outside a pair are skipped.
int parse_hex_text(std::string_view text, uint8_t *out, int max)
{
    text = text.substr(0, text.find('\0'));
    int count = 0;
    int pending = -1;
    size_t pos = 0;
    // Reading past the end yields the terminator, as a C string would.
    auto at = [&](size_t p) { return p < text.size() ? text[p] : '\0'; };
    while (count < max) {
        if (at(pos) == '0' && at(pos + 1) == 'x') {
            pos += 2;
            continue;
        }
        const char c = at(pos);
        if (pending >= 0) {
            const int d = hex_digit_value(c);
            const int byte = d >= 0 ? (pending << 4) | d : pending;
            if (out)
                out[count] = uint8_t(byte);
            ++count;
            pending = -1;
        } else if (hex_digit_value(c) >= 0) {
            pending = hex_digit_value(c);
        }
        // Tested after the terminator has been handled, so that a lone digit at the end still
        // becomes a byte: "5" gives 0x05.
        if (pos >= text.size())
            break;
        ++pos;
    }
    return count;
}

// Expects the backslash at text[0] and returns how many characters the escape takes. A return of 1
// means a backslash with nothing after it, in which case no byte is written.
int parse_escape(std::string_view text, uint8_t *out)
{
    if (text.size() < 2)
        return 1;
    const char c = text[1];
    uint8_t byte = 0;
    switch (c) {
    case '"': byte = 0x22; break;
    case '\'': byte = 0x27; break;
    case '0': byte = 0x00; break;
    case '?': byte = 0x3F; break;
    case '\\': byte = 0x5C; break;
    case 'a': byte = 0x07; break;
    case 'b': byte = 0x08; break;
    case 'f': byte = 0x0C; break;
    case 'n': byte = 0x0A; break;
    case 'r': byte = 0x0D; break;
    case 't': byte = 0x09; break;
    case 'v': byte = 0x0B; break;
    case 'x': {
        int value = 0;
        size_t n = 2;
        // At most two digits belong to the escape, so "\x414" is 0x41 followed by a plain 4. With
        // no digit the byte is 0 and two characters are taken.
        while (n < 4 && n < text.size() && hex_digit_value(text[n]) >= 0) {
            value = value * 16 + hex_digit_value(text[n]);
            ++n;
        }
        if (out)
            *out = uint8_t(value);
        return int(n);
    }
    default:
        if (c >= '1' && c <= '7') {
            int value = 0;
            size_t n = 1;
            // Up to three octal digits: "\101" gives 65 and takes four characters, and "\777" is
            // 511, cut to 0xFF.
            while (n < 4 && n < text.size() && text[n] >= '0' && text[n] <= '7') {
                value = value * 8 + (text[n] - '0');
                ++n;
            }
            if (out)
                *out = uint8_t(value & 0xFF);
            return int(n);
        }
        byte = uint8_t(c);
        break;
    }
    if (out)
        *out = byte;
    return 2;
}

int parse_c_text(std::string_view text, uint8_t *out, int max)
{
    text = text.substr(0, text.find('\0'));
    int count = 0;
    size_t pos = 0;
    while (pos < text.size() && count < max) {
        if (text[pos] == '\\') {
            uint8_t byte = 0;
            const int n = parse_escape(text.substr(pos), &byte);
            if (n > 1) {
                if (out)
                    out[count] = byte;
                ++count;
            }
            pos += size_t(n);
        } else {
            if (out)
                out[count] = uint8_t(text[pos]);
            ++count;
            ++pos;
        }
    }
    return count;
}

int parse_tx_data(int mode, uint8_t *out, int max, std::string_view text)
{
    switch (mode) {
    case DATA_MODE_HEX: return parse_hex_text(text, out, max);
    case DATA_MODE_ASCII: return parse_c_text(text, out, max);
    default: return -1;
    }
}

int count_tx_data(int mode, std::string_view text)
{
    // No byte takes less than one character.
    const size_t most = std::min(text.size() + 1, size_t(std::numeric_limits<int>::max()));
    return parse_tx_data(mode, nullptr, int(most), text);
}

std::string tx_byte_count_text(int mode, std::string_view text)
{
    // Bytes are read in order, so those sent are the first of all of them:
    // one reading serves both (it runs at every keystroke).
    const int all = count_tx_data(mode, text);
    const int sent = std::min(all, kMaxTxPayload);
    if (all > sent)
        return platform::format_value("(%d of %d bytes)", sent, all);
    return platform::format_value("(%d bytes)", sent);
}

std::optional<std::string> convert_tx_data(int from, int to, std::string_view text,
                                           size_t max_chars)
{
    const int n = count_tx_data(from, text);
    if (n < 0 || (to != DATA_MODE_HEX && to != DATA_MODE_ASCII))
        return std::nullopt;
    // The count comes from the same reader that fills the buffer, so n is exactly the room the
    // second pass needs.
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    parse_tx_data(from, bytes.data(), n, text);
    std::string rendered;
    for (const uint8_t &b : bytes) {
        // A backslash byte shown as itself would read back as the start of an
        // escape and change the bytes; doubled it reads back as one.
        const std::string one =
            to == DATA_MODE_ASCII && b == '\\' ? "\\\\" : format_bytes(to, &b, 1, true);
        // Stops before a unit that would not fit, so the result reads back as whole bytes. A hex
        // byte takes five characters, so a limit of 12 holds two of them.
        if (rendered.size() + one.size() > max_chars)
            break;
        rendered += one;
    }
    return rendered;
}

size_t format_bytes(int mode, char *dest, size_t dest_size, const uint8_t *bytes, size_t count,
                    bool escape)
{
    if (!dest || dest_size == 0)
        return 0;
    const std::string s = format_bytes(mode, bytes, count, escape, dest_size - 1);
    s.copy(dest, s.size());
    dest[s.size()] = '\0';
    return s.size();
}

std::string format_bytes(int mode, const uint8_t *bytes, size_t count, bool escape,
                         size_t max_chars)
{
    std::string s;
    char piece[8];
    for (size_t i = 0; i < count; ++i) {
        std::string_view add;
        if (mode == DATA_MODE_HEX) {
            std::snprintf(piece, sizeof piece, "0x%02x ", bytes[i]);
            add = piece;
        } else if (mode == DATA_MODE_ASCII) {
            if (bytes[i] >= 0x20 && bytes[i] <= 0x7E) {
                piece[0] = char(bytes[i]);
                add = std::string_view(piece, 1);
            } else if (escape) {
                std::snprintf(piece, sizeof piece, "\\x%02x", bytes[i]);
                add = piece;
            } else {
                add = kBullet;
            }
        } else {
            return {};
        }
        // With room for 7 characters, the hex bytes 01 and 02 give "0x01 0x".
        if (s.size() + add.size() > max_chars) {
            // Whole hex and escape groups are ASCII, so a partial one is kept
            // the way a cut C buffer would keep it; only a bullet is atomic.
            if (add != kBullet)
                s.append(add.substr(0, max_chars - s.size()));
            break;
        }
        s.append(add);
    }
    return s;
}

std::vector<std::string> wrap_words(std::string_view text, size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const size_t end = std::min(text.find(' ', i), text.size());
        const std::string_view word = text.substr(i, end - i);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty())
            line += ' ';
        line += word;
        i = end;
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> wrap_clauses(std::string_view text, size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    while (!text.empty()) {
        size_t end = text.find("; ");
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::vector<std::string> words = wrap_words(text.substr(0, end), width);
        text.remove_prefix(end);
        if (words.empty())
            continue;
        if (words.size() == 1 && !line.empty() && line.size() + 1 + words[0].size() <= width) {
            line += ' ' + words[0];
            continue;
        }
        if (!line.empty())
            lines.push_back(std::move(line));
        line = std::move(words.back());
        words.pop_back();
        lines.insert(lines.end(), words.begin(), words.end());
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

void cut_utf8(std::string &text, size_t max)
{
    if (text.size() <= max)
        return;
    // text[n] is the first byte to be dropped. For the bytes 61 C3 A9 and a limit of 2 it is A9, a
    // continuation, so n steps back to C3 and just 61 remains.
    size_t n = max;
    // Back off over continuation bytes so no sequence is split.
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
}

}  // namespace airbench
