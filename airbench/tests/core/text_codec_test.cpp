/*
 * Checks the text side of the transmit form: number fields, payload text in hex or with C escapes,
 * the rendering of bytes back to text, word wrapping and the byte counter. Most tests are tables
 * of input and expected result, with SCOPED_TRACE naming the row that failed. parse() and
 * switch_mode() wrap the library calls so that a row can be compared in one expression. The mode
 * switch tests join both directions, parsing text to bytes and formatting them again, to show what
 * survives a round trip.
 */
#include <airbench/text_codec.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using airbench::DATA_MODE_ASCII;
using airbench::DATA_MODE_HEX;
using Bytes = std::vector<uint8_t>;

// Parses text and returns the bytes. It parses a second time with a null output, which only
// counts, and expects the same number. A failure (-1) comes back as an empty result just like
// empty text, so tests of failure call parse_tx_data directly.
Bytes parse(int mode, const std::string &text, int max = 1024)
{
    Bytes out(size_t(max) + 1, 0xEE);
    const int n = airbench::parse_tx_data(mode, out.data(), max, text);
    EXPECT_EQ(n, airbench::parse_tx_data(mode, nullptr, max, text)) << "counting disagrees";
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
}

TEST(NumberFields, U8AndU16ReadCLiteralsAndRefuseOutOfRange)
{
    // -1 stands for a number out of range, while text without a number reads as 0. The base
    // follows C: "010" is octal 8, and "08" stops at the 8, which is no octal digit, leaving 0.
    // Trailing text is ignored, so "12abc" gives 12. "256" separates the two widths, as it fits
    // u16 but not u8.
    struct Row {
        const char *text;
        int u8;
        int u16;
    } rows[] = {
        {"0x06", 6, 6},        {"10", 10, 10},
        {"0x1F", 31, 31},      {"0X1f", 31, 31},
        {"010", 8, 8},         {"  +7", 7, 7},
        {"\t 12abc", 12, 12},  {"", 0, 0},
        {"abc", 0, 0},         {"0x", 0, 0},
        {"0xg1", 0, 0},        {"08", 0, 0},
        {"255", 255, 255},     {"256", -1, 256},
        {"-1", -1, -1},        {"-0", 0, 0},
        {"0xFFFF", -1, 65535}, {"65536", -1, -1},
        {"-4", -1, -1},        {"99999999999999999999999", -1, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(airbench::parse_u8_text(r.text), r.u8);
        EXPECT_EQ(airbench::parse_u16_text(r.text), r.u16);
    }
}

TEST(NumberFields, DataWordSaturatesAndNegatesModulo32Bits)
{
    // The magnitude is limited first and the sign applied afterwards. "-4294967295" becomes 2^32 -
    // 4294967295 = 1, but "-4294967296" is already too large and gives 0xFFFFFFFF rather than the
    // 0 that plain wrapping would produce.
    struct Row {
        const char *text;
        uint32_t value;
    } rows[] = {
        {"255", 0xFFu},
        {"-1", 0xFFFFFFFFu},
        {"no digits", 0u},
        {"0xDEADbeef", 0xDEADBEEFu},
        {"4294967295", 0xFFFFFFFFu},
        {"0x100000000", 0xFFFFFFFFu},
        {"-4294967295", 1u},
        {"-4294967296", 0xFFFFFFFFu},
        {"017", 15u},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(airbench::parse_u32_word(r.text), r.value);
    }
}

TEST(NumberFields, WholeNumbersAreTellApartFromTextThatOnlyStartsWithOne)
{
    // The two answers are independent. "0x100000000" is a whole number that does not fit, while
    // "12abc" is not whole but fits, because only the part that can be read counts. Text without
    // any number also fits.
    struct Row {
        const char *text;
        bool whole;
        bool fits;  // fits_u32_word
    } rows[] = {
        {"0x06", true, true},
        {" 10 ", true, true},
        {"-1", true, true},
        {"+0X1f", true, true},
        {"010", true, true},
        {"0", true, true},
        {"", false, true},
        {"zz", false, true},
        {"0xzz", false, true},
        {"0x", false, true},
        {"12abc", false, true},
        {"08", false, true},
        {"- 1", false, true},
        {"0x1 0x2", false, true},
        {"4294967295", true, true},
        {"0x100000000", true, false},
        {"-4294967296", true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(airbench::is_integer_text(r.text), r.whole);
        EXPECT_EQ(airbench::fits_u32_word(r.text), r.fits);
    }
}

// wrap_words breaks at blanks; wrap_clauses keeps a clause ("; ") whole
// where it fits and breaks a longer one at blanks.
TEST(NumberFields, DecimalFieldsTakeOnlyASignedDecimalWithBlanksAround)
{
    // An empty optional means the text was refused, which keeps it apart from a real 0. Blanks
    // here are spaces and tabs, so a leading newline is refused. The size limit lies well below 64
    // bits: 10995116277769, ten times 2^40 plus 9, is still read, but the 15-digit 109951162777700
    // is not.
    struct Row {
        const char *text;
        std::optional<int64_t> value;
    } rows[] = {
        {"0", 0},
        {" \t-42\t ", -42},
        {"+7", 7},
        {"-0", 0},
        {"010", 10},  // decimal, unlike the C literals above
        {"-2147483648", -2147483648LL},
        {"4294967296", 4294967296LL},
        {"10995116277769", 10995116277769LL},  // 2^40, then one digit more
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"1.5", std::nullopt},
        {"\n5", std::nullopt},
        {"109951162777700", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(airbench::parse_decimal_field(r.text), r.value);
    }
}

TEST(WrapWords, BreaksWithinTheWidthKeepingLongWordsAndFittingClausesWhole)
{
    using Lines = std::vector<std::string>;
    using Wrap = std::vector<std::string> (*)(std::string_view, size_t);
    // Both functions have the same signature, so one table can hold rows for either through a
    // plain function pointer.
    const Wrap words = airbench::wrap_words, clauses = airbench::wrap_clauses;
    // Runs of blanks shrink to one, so "a  b   c" gives "a b" at width 3. A word wider than the
    // line stands alone and is not split. In the clause rows, "PER 1 % (CI 2 to 3 %);" takes 22 of
    // 24 columns, so the next clause moves down whole. "two three four five;" needs 20 columns
    // where 10 are allowed, so it starts on a fresh line and breaks at its blanks, and "six" does
    // not join its last line.
    const struct {
        Wrap wrap;
        const char *text;
        size_t width;
        Lines lines;
    } rows[] = {
        {words, "", 10, {}},
        {words, "   ", 10, {}},
        {words, "short", 10, {"short"}},
        {words, "exactly ten", 11, {"exactly ten"}},
        {words, "one two three four", 9, {"one two", "three", "four"}},
        {words, "a  b   c", 3, {"a b", "c"}},
        {words, "x averyveryverylongword y", 5, {"x", "averyveryverylongword", "y"}},
        {clauses, "a b; c d; e f", 20, {"a b; c d; e f"}},
        {clauses,
         "PER 1 % (CI 2 to 3 %); RSSI 4 dBm",
         24,
         {"PER 1 % (CI 2 to 3 %);", "RSSI 4 dBm"}},
        {clauses, "one; two three four five; six", 10, {"one;", "two three", "four five;", "six"}},
        {clauses, "x; ; y", 10, {"x; ; y"}},
        {clauses, "", 10, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.wrap(r.text, r.width), r.lines);
    }
}

TEST(NumberFields, OnlyTheFirst1023CharactersAreRead)
{
    // The text is 1024 characters long, so the limit falls between the two digits and only the 1
    // is read.
    const std::string text = std::string(1022, ' ') + "12";
    EXPECT_EQ(airbench::parse_u8_text(text), 1);
}

TEST(HexPayload, DigitsPairUpAndEverythingElseSeparates)
{
    // Digits pair up from the left, and a digit left alone becomes a byte of its own: "12345"
    // gives 12, 34 and 05. Any separator ends a pending digit, so "1g2" is two bytes. In "0X12"
    // the X is such a separator, which leaves the 0 as a byte.
    struct Row {
        const char *text;
        Bytes bytes;
    } rows[] = {
        {"1234", {0x12, 0x34}},
        {"12345", {0x12, 0x34, 0x05}},
        {"1 2 3", {0x01, 0x02, 0x03}},
        {"A", {0x0A}},
        {"0X12", {0x00, 0x12}},  // only the lower-case prefix is skipped
        {"A0x5", {0xA5}},        // the prefix is skipped while A is pending
        {"0x12 0xab,0xCD", {0x12, 0xAB, 0xCD}},
        {"0x0x0x", {}},
        {"zz", {}},
        {"", {}},
        {"1g2", {0x01, 0x02}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse(DATA_MODE_HEX, r.text), r.bytes);
    }
}

TEST(TextPayload, CEscapesAndOrdinaryCharacters)
{
    // \x takes at most two hex digits and gives 0 when there are none. Octal takes up to three
    // digits, except that \0 stands alone, so \012 is a zero byte followed by the characters 1 and
    // 2. \777 is 511, of which the low byte 0xFF is kept. An unknown escape gives the character
    // itself, and a lone backslash at the end gives nothing.
    struct Row {
        const char *text;
        Bytes bytes;
    } rows[] = {
        {"\\x41\\102\\0", {0x41, 0x42, 0x00}},
        {"\\012", {0x00, '1', '2'}},
        {"\\q", {'q'}},
        {"ab\\", {'a', 'b'}},
        {"\\xFF", {0xFF}},
        {"\\xg", {0x00, 'g'}},
        {"\\x123", {0x12, '3'}},
        {"\\777", {0xFF}},
        {"\\18", {0x01, '8'}},
        {"\\\"\\'\\?\\\\\\a\\b\\f\\n\\r\\t\\v", {0x22, 0x27, 0x3F, 0x5C, 7, 8, 12, 10, 13, 9, 11}},
        {"Hi!", {'H', 'i', '!'}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse(DATA_MODE_ASCII, r.text), r.bytes);
    }
}

TEST(TextPayload, EscapeReportsWhatItConsumed)
{
    // The consumed count includes the backslash, so a caller can step over the escape by that
    // amount. "\1234" uses four characters: octal 123 is 83, or 0x53, and the 4 is left for the
    // next read.
    struct Row {
        const char *text;
        int consumed;
        int byte;  // -1: none
    } rows[] = {
        {"\\", 1, -1},       {"\\n", 2, 0x0A}, {"\\x", 2, 0x00},  {"\\x4", 3, 0x04},
        {"\\x41z", 4, 0x41}, {"\\7", 2, 0x07}, {"\\17", 3, 0x0F}, {"\\1234", 4, 0x53},
        {"\\0123", 2, 0x00}, {"\\z", 2, 'z'},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        uint8_t b = 0xEE;
        EXPECT_EQ(airbench::parse_escape(r.text, &b), r.consumed);
        if (r.byte >= 0) {
            EXPECT_EQ(b, r.byte);
        }
    }
}

TEST(Payload, LimitCutsTheCountAndUnknownModeFails)
{
    EXPECT_EQ(parse(DATA_MODE_ASCII, std::string(300, 'a'), 250).size(), 250u);
    // Two digits a byte, so 300 bytes' worth of text that must be counted as 250.
    std::string hex;
    for (int i = 0; i < 300; ++i)
        hex += "5a";
    EXPECT_EQ(airbench::parse_tx_data(DATA_MODE_HEX, nullptr, 250, hex), 250);
    EXPECT_EQ(airbench::parse_tx_data(2, nullptr, 250, "12"), -1);
    EXPECT_EQ(airbench::parse_tx_data(-1, nullptr, 250, "12"), -1);
}

TEST(FormatBytes, HexTextEscapesAndBullets)
{
    // A mix of control bytes, a byte above 0x7F and printable ones, including ~ (0x7E) and the
    // blank as the edges of the printable range. The last argument chooses between \xNN escapes
    // and bullets in text mode. An unknown mode gives an empty string.
    const Bytes b = {0x01, 0xAB, 0x41, 0x0A, 0x7E, 0x7F, 0x20};
    EXPECT_EQ(airbench::format_bytes(DATA_MODE_HEX, b.data(), 2, true), "0x01 0xab ");
    EXPECT_EQ(airbench::format_bytes(DATA_MODE_ASCII, b.data(), b.size(), true),
              "\\x01\\xabA\\x0a~\\x7f ");
    EXPECT_EQ(airbench::format_bytes(DATA_MODE_ASCII, b.data(), b.size(), false),
              "\u2022\u2022A\u2022~\u2022 ");
    EXPECT_EQ(airbench::format_bytes(3, b.data(), b.size(), true), "");
}

TEST(FormatBytes, CutToTheBufferWithItsTerminator)
{
    const Bytes b = {0x01, 0x02, 0x03};
    char buf[8];
    // The full text would be 15 characters. An 8-byte buffer holds 7 and the terminator, so the
    // cut may fall inside a hex group, and the return value leaves the terminator out.
    EXPECT_EQ(airbench::format_bytes(DATA_MODE_HEX, buf, sizeof buf, b.data(), b.size(), true), 7u);
    EXPECT_STREQ(buf, "0x01 0x");
    const Bytes ctl = {0x41, 0x01};
    char small[4];  // room for "A" and two more bytes, not for a 3-byte bullet
    airbench::format_bytes(DATA_MODE_ASCII, small, sizeof small, ctl.data(), ctl.size(), false);
    EXPECT_STREQ(small, "A");
    // One byte for A, three for the bullet in UTF-8 and one for the terminator.
    char exact[5];
    airbench::format_bytes(DATA_MODE_ASCII, exact, sizeof exact, ctl.data(), ctl.size(), false);
    EXPECT_STREQ(exact, "A\u2022");
}

// "(none)" marks a conversion that returned nothing, which keeps it apart from an empty text.
std::string switch_mode(int from, int to, const std::string &text)
{
    return airbench::convert_tx_data(from, to, text, 32767).value_or("(none)");
}

TEST(ModeSwitch, RoundTripsAndTheirKnownLoss)
{
    // Switching to the same mode still parses and formats again, so the text comes back in the
    // standard spacing.
    EXPECT_EQ(switch_mode(DATA_MODE_HEX, DATA_MODE_HEX, "1234"), "0x12 0x34 ");
    EXPECT_EQ(switch_mode(DATA_MODE_ASCII, DATA_MODE_HEX, "a\tb"), "0x61 0x09 0x62 ");
    // The tab comes back as \x09, not as the character typed: the bytes survive the round trip,
    // the spelling does not.
    EXPECT_EQ(switch_mode(DATA_MODE_HEX, DATA_MODE_ASCII, "0x61 0x09 0x62 "), "a\\x09b");
    const std::string ascii = "A\\x00\\xff~";
    EXPECT_EQ(switch_mode(DATA_MODE_HEX, DATA_MODE_ASCII,
                          switch_mode(DATA_MODE_ASCII, DATA_MODE_HEX, ascii)),
              ascii);
    // A backslash byte shows doubled, so that it reads back as itself.
    EXPECT_EQ(switch_mode(DATA_MODE_HEX, DATA_MODE_ASCII, "5c 6e"), "\\\\n");
    EXPECT_EQ(switch_mode(DATA_MODE_ASCII, DATA_MODE_HEX, "\\\\n"), "0x5c 0x6e ");
    EXPECT_EQ(switch_mode(DATA_MODE_ASCII, DATA_MODE_HEX, "\\n"), "0x0a ");
    EXPECT_EQ(switch_mode(2, DATA_MODE_HEX, "12"), "(none)");
    EXPECT_EQ(switch_mode(DATA_MODE_HEX, 2, "12"), "(none)");
}

// 250 bytes in hex are 1250 characters, past the 1023 a number field is read
// as: a switch keeps all of them, and only the field's room ends a rendering,
// at a whole byte.
TEST(ModeSwitch, KeepsEveryByteAndCutsOnlyAtTheFieldsRoom)
{
    // The step of 7 is odd, so the first 256 values are all different. The 250 bytes used below
    // therefore include control bytes, bytes above 0x7F and, at index 13, the backslash (13 * 7 +
    // 1 = 0x5C).
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 1);
    const std::string hex =
        airbench::format_bytes(DATA_MODE_HEX, payload.data(), 250, true, std::string::npos);
    ASSERT_EQ(hex.size(), 1250u);
    EXPECT_EQ(parse(DATA_MODE_HEX, hex, 250), Bytes(payload.begin(), payload.begin() + 250));
    const std::string ascii = switch_mode(DATA_MODE_HEX, DATA_MODE_ASCII, hex);
    EXPECT_EQ(switch_mode(DATA_MODE_ASCII, DATA_MODE_HEX, ascii), hex);

    // Each byte takes five characters. Two fill 10 of the 12, and a third would need 15, so it is
    // left out entirely.
    EXPECT_EQ(airbench::convert_tx_data(DATA_MODE_HEX, DATA_MODE_HEX, hex, 12), "0x01 0x08 ");
    // a, b and \x01 take exactly 6 characters, so the c is dropped.
    EXPECT_EQ(airbench::convert_tx_data(DATA_MODE_ASCII, DATA_MODE_ASCII, "ab\\x01c", 6),
              "ab\\x01");
}

TEST(ByteCounter, SaysWhenTheTextHoldsMoreThanIsSent)
{
    // At most 250 bytes are sent, and the total is named only when it is higher. 1250 hex digits
    // make 625 bytes, and the 2000-character row shows that counting does not stop at 1023.
    const struct {
        int mode;
        std::string text;
        const char *shown;
    } rows[] = {
        {DATA_MODE_HEX, "", "(0 bytes)"},
        {DATA_MODE_HEX, "12345", "(3 bytes)"},
        {DATA_MODE_ASCII, std::string(250, 'x'), "(250 bytes)"},
        {DATA_MODE_ASCII, std::string(300, 'x'), "(250 of 300 bytes)"},
        {DATA_MODE_HEX, std::string(1250, 'a'), "(250 of 625 bytes)"},
        {DATA_MODE_ASCII, std::string(2000, 'x'), "(250 of 2000 bytes)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.substr(0, 20));
        EXPECT_EQ(airbench::tx_byte_count_text(row.mode, row.text), row.shown);
    }
}

TEST(CutUtf8, NeverSplitsASequence)
{
    // The text is 5 bytes long, with the bullet in bytes 2 to 4. A cut at 4 would leave part of
    // it, so the whole bullet goes and 2 bytes remain.
    std::string s = "ab\u2022";
    airbench::cut_utf8(s, 4);
    EXPECT_EQ(s, "ab");
    std::string t = "abc";
    airbench::cut_utf8(t, 5);
    EXPECT_EQ(t, "abc");
}

}  // namespace
