/*
 * Holds the register words with their bit fields and computes the physical values that follow from
 * them. Each register has a current word and the word last written; field setters change only the
 * current one, and isModified compares the two until markWritten brings them level. Derived values
 * go through quotient, so a zero divider gives infinity or NaN, which the callers have to expect.
 */
#include <trx5590/register_image.h>

#include <platform/value_text.h>

#include <cmath>
#include <limits>

namespace trx5590 {

namespace {

using platform::format_value;

bool validRegister(int n) { return n >= 0 && n < kRegisterCount; }

}  // namespace

// trunc cuts towards zero, so the half is added away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double x) { return x > 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5); }

uint32_t wrapToWord(double integral)
{
    if (!std::isfinite(integral))
        return 0;
    // fmod keeps the sign of its first argument, so a negative remainder is lifted by 2^32: -1
    // becomes 4294967295. Casting an out-of-range double directly would be undefined.
    double r = std::fmod(std::trunc(integral), 4294967296.0);
    if (r < 0)
        r += 4294967296.0;
    return static_cast<uint32_t>(r);
}

// Spells out the results of a floating-point division by zero: 0/0 is NaN, otherwise infinity with
// the combined sign. signbit also tells -0.0 from 0.0.
double quotient(double num, double den)
{
    if (den != 0.0)
        return num / den;
    if (std::isnan(num) || num == 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    return (std::signbit(num) != std::signbit(den)) ? -std::numeric_limits<double>::infinity()
                                                    : std::numeric_limits<double>::infinity();
}

RegisterImage::RegisterImage() : current(kStartupWords), written(kStartupWords) {}

uint32_t RegisterImage::getRegister(int n) const { return validRegister(n) ? current[n] : 0; }

// The low four bits always carry the register's own number, whatever the caller passes: 0x1230 for
// register 5 is stored as 0x1235. A number out of range is ignored.
void RegisterImage::setRegister(int n, uint32_t value)
{
    if (validRegister(n))
        current[n] = (value & ~0xFu) | static_cast<uint32_t>(n);
}

bool RegisterImage::isModified(int n) const
{
    return validRegister(n) && (unknown_[size_t(n)] || current[n] != written[n]);
}

void RegisterImage::markWritten(int n)
{
    if (!validRegister(n))
        return;
    written[n] = current[n];
    unknown_[size_t(n)] = false;
}

// Marks each register as modified, even where the words are equal, until markWritten is called for
// it.
void RegisterImage::forgetWritten() { unknown_.fill(true); }

// Most significant byte first, so the register number is in the last byte.
std::array<uint8_t, 4> RegisterImage::registerBytes(int n) const
{
    const uint32_t w = getRegister(n);
    return {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
            static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
}

std::string RegisterImage::formatRegister(int n) const
{
    if (!validRegister(n))
        return {};
    return format_value("0x%08x", static_cast<unsigned>(current[n]));
}

bool RegisterImage::parseRegister(int n, std::string_view text)
{
    if (!validRegister(n))
        return false;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    // Anything before the first digit is skipped, so "= 0x12" reads as 0x12. "R3 0x12" fails,
    // because 3 is taken as the number and the rest as a typo.
    while (i < text.size() && !isDigit(text[i]))
        ++i;
    if (i == text.size())
        return false;
    unsigned base = 10;
    // Only "0x" selects hexadecimal; a plain leading zero stays decimal, so "0012" is 12.
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // 64 bits leave room for one digit beyond the 32-bit limit, so the check after each digit sees
    // the overflow before it can wrap.
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned d;
        if (isDigit(c))
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        value = value * base + d;
        if (value > 0xFFFFFFFFull)
            return false;  // a typo'd extra digit must not be stored truncated
        ++digits;
    }
    // Catches a bare "0x" with no digit behind it.
    if (digits == 0)
        return false;
    // "0002aa05" must not become 2: whatever follows the number makes the
    // whole text a typo. Blanks after it are harmless.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i != text.size())
        return false;
    setRegister(n, static_cast<uint32_t>(value));
    return true;
}

uint32_t RegisterImage::get(FieldPlace f) const { return (current[f.reg] & f.mask()) >> f.pos; }

void RegisterImage::set(FieldPlace f, uint32_t value)
{
    // The shifted value is masked too, so an oversized one loses its high bits instead of spilling
    // into the neighbouring field.
    current[f.reg] = (current[f.reg] & ~f.mask()) | ((value << f.pos) & f.mask());
}

void RegisterImage::setModScheme(uint32_t v)
{
    v &= 7u;
    const bool named = v == kFsk || v == kGfsk || v == kOok || v == kAsk || v == kGook;
    set(fields::modScheme, named ? v : kFsk);
}

// With the PA disabled the level is stored as 0, so enable the PA before setting it.
void RegisterImage::setPaLevelLow(uint32_t v) { set(fields::paLevelLow, getPaEnable() ? v : 0u); }

uint32_t RegisterImage::getBbOffsetClkDivide() const
{
    switch (get(fields::bbOffsetClkDivide)) {
    case 0: return 4;
    case 1: return 8;
    default: return 16;
    }
}

uint32_t RegisterImage::getDemodClkDivide() const
{
    // Code 0 stands for a division by 4; other codes are the divider itself.
    const uint32_t code = get(fields::demodClkDivide);
    return code == 0 ? 4 : code;
}

void RegisterImage::setDemodType(uint32_t v)
{
    v &= 3u;
    set(fields::demodType, v == 3 ? 0u : v);
}

uint32_t RegisterImage::getDemodLockMode() const
{
    const uint32_t mode = get(fields::demodLockMode);
    // When bit 2 is set, bit 0 is dropped: 5 reads as 4 and 7 as 6.
    return (mode & 4u) ? (mode & ~1u) : mode;
}

void RegisterImage::setLnaBias(uint32_t v)
{
    v &= 3u;
    set(fields::lnaBias, v == 3 ? 0u : v);
}

double RegisterImage::pfdHz() const { return quotient(xtalHz, getRDivider()); }

double RegisterImage::demodClockHz() const { return quotient(xtalHz, getDemodClkDivide()); }

double chargePumpMilliamps(const RegisterImage &img)
{
    // With code 3 and 3600 ohms this is 7 * 0.28886, about 2.022 mA.
    return (2.0 * img.getCpCurrent() + 1.0) * quotient(1039.896, img.RsetOhms);
}

std::string crystalText(const RegisterImage &img)
{
    return format_value("%.5f", img.xtalHz * 0.000001);
}

std::string pfdText(const RegisterImage &img)
{
    return format_value("%.5f", img.pfdHz() * 0.000001);
}

std::string rsetText(const RegisterImage &img) { return format_value("%.0f", img.RsetOhms); }

std::string chargePumpText(const RegisterImage &img)
{
    return format_value("%.3f mA", chargePumpMilliamps(img));
}

std::string vcoBiasText(uint32_t code) { return format_value("%.1f mA", 0.5 * code + 0.5); }

double paLevelDbm(uint32_t code) { return 0.45 * code - 16.0; }

std::string paLevelText(uint32_t code) { return format_value("%.2f dBm", paLevelDbm(code)); }

}  // namespace trx5590
