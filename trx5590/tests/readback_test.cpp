/*
 * Checks both halves of a readback: building the request byte with its copy in register 7, and
 * turning the returned word into text.
 */
#include <trx5590/readback.h>

#include <gtest/gtest.h>

using namespace trx5590;

namespace {

TEST(Readback, RequestByteAndRegister7)
{
    // The request is 0x10 + mode * 4 + input, where the input counts only in mode 1: {1, 2} gives
    // 0x16 but {0, 3} stays 0x10. Register 7 holds it shifted by four above the register number,
    // so 0x16 becomes 0x167.
    const struct {
        int mode, input;
        uint8_t request;
        uint32_t r7;
    } rows[] = {
        {0, 0, 0x10, 0x107}, {0, 3, 0x10, 0x107}, {1, 0, 0x14, 0x147}, {1, 2, 0x16, 0x167},
        {1, 3, 0x17, 0x177}, {2, 1, 0x18, 0x187}, {3, 0, 0x1C, 0x1C7},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << "/" << r.input);
        EXPECT_EQ(readbackRequest(r.mode, r.input), r.request);
        RegisterImage img;
        recordReadbackRequest(img, r.request);
        EXPECT_EQ(img.getRegister(7), r.r7);
        EXPECT_TRUE(img.isModified(7));
        // Recording a request changes only the current word; the written copy keeps 7, so the
        // register shows as modified.
        EXPECT_EQ(img.written[7], 7u);
        EXPECT_EQ(img.getReadbackEnable(), 1u);
    }
    EXPECT_TRUE(adcModeListEnabled(1));
    EXPECT_FALSE(adcModeListEnabled(0));
    EXPECT_FALSE(adcModeListEnabled(3));
}

TEST(Readback, Decoding)
{
    const struct {
        int mode, input;
        uint32_t word;
        const char *text;
    } rows[] = {
        {0, 0, 0x00001234, "AFC word 0x1234"},
        {0, 0, 0xABCD1234, "AFC word 0x1234"},
        {1, 0, 0x02C5, "RSSI level 69, filter gain 1, LNA gain 1"},
        {1, 0, 0x07FF, "RSSI level 127, filter gain 3, LNA gain 3"},
        {1, 1, 0x1246, "Battery voltage 3.32 V"},
        {1, 2, 79, "Temp sensor voltage 1.88 V"},
        {1, 3, 0xFF, "ADCIN voltage 6.06 V"},
        {1, 4, 0, "Invalid ADC mode!"},
        {2, 0, 0x10123, "Filter cal 291"},
        {3, 0, 0x00002105, "Product code 0x21, Revision code 0x05"},
        {4, 0, 0, "Invalid readback mode"},
        {-1, 0, 0, "Invalid readback mode"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(decodeReadback(r.mode, r.input, r.word), r.text);
    }
}

}  // namespace
