// The value conversions of the file formats: tables of texts, what each
// reads as and where its number ends, and the texts the printf forms write.

#include <platform/value_text.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

using namespace platform;

namespace {

// A row passes only if the flag, the value and the end all match. A value too large for 32 bits is
// refused by its size, not its digit count: sixteen digits with leading zeros pass, nine f's do
// not.
TEST(ValueTextScan, HexWithPrefix)
{
    const struct {
        const char *text;
        bool ok;
        uint32_t value;
        // Offset of the first character after the number, with the prefix counted: "0x12 trailing"
        // ends at 4.
        size_t end;
    } rows[] = {
        {"0x7a73f740", true, 0x7a73f740, 10},
        {"0x00002F7B", true, 0x2f7b, 10},
        {"0x12 trailing", true, 0x12, 4},
        {"0x00000000ffffffff", true, 0xffffffff, 18},
        {"0x0x1f", true, 0, 3},  // the digits are "0"; "x1f" is text after them
        {"0xfffffffff", false, 0, 0},
        {"0x1ffffffff4", false, 0, 0},
        {"0X00002F7B", false, 0, 0},
        {"00002f7b", false, 0, 0},
        {"0x", false, 0, 0},
        {"0xg", false, 0, 0},
        {" 0x1", false, 0, 0},
        {"", false, 0, 0},
        {"0x 1f", false, 0, 0},
        {"0x-1", false, 0, 0},
        {"0x+1f", false, 0, 0},
        {"0x\t1", false, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // Neither start value occurs as an expected result, so a refused scan that still wrote to
        // an output would fail the row.
        uint32_t v = 0xdeadbeef;
        size_t end = 99;
        EXPECT_EQ(scan_hex_prefixed(r.text, &v, &end), r.ok);
        EXPECT_EQ(v, r.ok ? r.value : 0xdeadbeef);
        EXPECT_EQ(end, r.ok ? r.end : 99u);
    }
}

// The width counts digits after the prefix, and surplus digits are left unread, not refused: seven
// digits at width 6 give 0x123456.
TEST(ValueTextScan, HexWidthLimits)
{
    const struct {
        const char *text;
        int width;
        bool ok;
        uint32_t value;
    } rows[] = {
        {"0x1234567", 6, true, 0x123456},
        {"0xABCDEF", 6, true, 0xabcdef},
        {"0x555", 2, true, 0x55},
        {"0x7", 2, true, 0x7},
        {"0x0x55", 2, true, 0},
        {"0X55", 2, false, 0},
        {"0x-5", 2, false, 0},
        {"0x-5", 6, false, 0},
        {"0x+5", 2, false, 0},
        {"0x 55", 2, false, 0},
        {"0x", 6, false, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " width " + std::to_string(r.width));
        uint32_t v = 0xdeadbeef;
        // A width other than 6 goes to the two-digit scan, so a row with a third width needs its
        // own branch here.
        const bool ok =
            r.width == 6 ? scan_hex_prefixed_6(r.text, &v) : scan_hex_prefixed_2(r.text, &v);
        EXPECT_EQ(ok, r.ok);
        EXPECT_EQ(v, r.ok ? r.value : 0xdeadbeef);
    }
}

TEST(ValueTextScan, DecimalForms)
{
    uint32_t u = 0;
    int32_t d = 0;
    ASSERT_TRUE(scan_unsigned("70000", &u));
    EXPECT_EQ(u, 70000u);
    // A minus sign is accepted and the value wraps modulo 2^32.
    ASSERT_TRUE(scan_unsigned("-1", &u));
    EXPECT_EQ(u, 0xffffffffu);
    size_t end = 0;
    // Skipped space and sign count towards the end: one space, the plus and two digits make 4.
    ASSERT_TRUE(scan_unsigned(" +12x", &u, &end));
    EXPECT_EQ(u, 12u);
    EXPECT_EQ(end, 4u);
    ASSERT_TRUE(scan_unsigned("0x10", &u));  // "%u" reads the 0 and stops
    EXPECT_EQ(u, 0u);
    EXPECT_FALSE(scan_unsigned("x12", &u));
    ASSERT_TRUE(scan_int("-80", &d));
    EXPECT_EQ(d, -80);
    EXPECT_FALSE(scan_int("", &d));
}

// Hexadecimal floats, which strtod would take, must be refused outright. Reading just the leading
// 0, as scan_unsigned does with "0x10", would be a failure here.
TEST(ValueTextScan, FloatingPointIsDecimalOnly)
{
    const double inf = HUGE_VAL;
    const struct {
        const char *text;
        bool ok;
        double value;
        size_t end;
    } rows[] = {
        {"4799.9", true, 4799.9, 6}, {"  868.3 MHz", true, 868.3, 7},
        {"1e3kHz", true, 1000.0, 3}, {"+2.5E-1", true, 0.25, 7},
        {"-.5", true, -0.5, 3},      {"0", true, 0.0, 1},
        {"007", true, 7.0, 3},       {"inf", true, inf, 3},
        {"0x364", false, 0, 0},      {"0X364", false, 0, 0},
        {"0x2.8p0", false, 0, 0},    {"-0x1p3", false, 0, 0},
        {" \t+0x10", false, 0, 0},   {"0x", false, 0, 0},
        {"abc", false, 0, 0},        {".", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        double v = -1;
        size_t end = 99;
        EXPECT_EQ(scan_double(r.text, &v, &end), r.ok);
        EXPECT_EQ(v, r.ok ? r.value : -1);
        EXPECT_EQ(end, r.ok ? r.end : 99u);
        float f = -1;
        EXPECT_EQ(scan_float(r.text, &f), r.ok);
        // The expected double is narrowed first, because a value such as 868.3 differs between
        // float and double and the comparison is exact.
        EXPECT_EQ(f, r.ok ? static_cast<float>(r.value) : -1.0f);
    }
}

TEST(ValueTextFormat, PrintfForms)
{
    EXPECT_EQ(format_value("0x%08x", 0x2f7bu), "0x00002f7b");
    EXPECT_EQ(format_value("R%02x", 11u), "R0b");
    EXPECT_EQ(format_value("%f", 11059200.0), "11059200.000000");
    EXPECT_EQ(format_value("%d", -80), "-80");
    // Long enough to show a cut at a fixed buffer of, say, 256 bytes.
    EXPECT_EQ(format_value("%s", std::string(300, 'a').c_str()).size(), 300u);
    EXPECT_EQ(format_value("%s", ""), "");
}

}  // namespace
