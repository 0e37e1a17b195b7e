/*
 * Checks the in-memory register image of the transceiver: its start-up words, the bit fields cut
 * out of them, whole-word access, and the text and number helpers around it. The image keeps two
 * sets of words, current and written. Setters change the first, markWritten() brings the second
 * level for one register, and isModified() tells whether the two differ. The low four bits of a
 * word carry the register's own number, and several checks here lean on that. Tests that need an
 * image make their own, so they can run in any order.
 */
#include <trx5590/register_image.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace trx5590;

namespace {

TEST(RegisterImage, StartsWithStartupWordsUnmodified)
{
    RegisterImage img;
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(img.getRegister(n), kStartupWords[n]);
        // The low nibble of each start-up word already equals the register number: 0x00002f7b ends
        // in b, which is 11.
        EXPECT_EQ(img.getRegister(n) & 0xFu, static_cast<uint32_t>(n));
        EXPECT_FALSE(img.isModified(n));
    }
    EXPECT_EQ(img.formatRegister(0), "0x7a73f740");
    EXPECT_EQ(img.formatRegister(11), "0x00002f7b");
    // The crystal and the set resistor are plain members beside the words, in Hz and ohms, not
    // register fields.
    EXPECT_DOUBLE_EQ(img.xtalHz, 11059200.0);
    EXPECT_DOUBLE_EQ(img.RsetOhms, 3600.0);
}

TEST(RegisterImage, StartupFieldsMeanWhatTheChipIsSetTo)
{
    const RegisterImage img;
    // The expected values follow from the start-up words. For R0, 0x7a73f740 shifted right by 4
    // and cut to 15 bits is 0x3f74, or 16244; shifted right by 19 and cut to 8 bits it is 78. The
    // deviation and the low PA level overlap: 74 is 64 + 10, and its low six bits are the 10. A
    // changed start-up word needs its rows changed too.
    const struct {
        const char *name;
        uint32_t value, expected;
    } rows[] = {
        {"fracN", img.getFracN(), 16244},
        {"intN", img.getIntN(), 78},
        {"rxMode", img.getRxMode(), 1},
        {"pllEnable", img.getPllEnable(), 1},
        {"muxout", img.getMuxout(), 3},
        {"rDivider", img.getRDivider(), 1},
        {"clkOutDivide", img.getClkOutDivide(), 0},
        {"xtalOscEnable", img.getXtalOscEnable(), 1},
        {"lowBand", img.getLowBand(), 0},
        {"cpCurrent", img.getCpCurrent(), 2},
        {"vcoBias", img.getVcoBias(), 6},
        {"vcoAdjust", img.getVcoAdjust(), 0},
        {"ifBandwidth", img.getIfBandwidth(), 1},
        {"paEnable", img.getPaEnable(), 1},
        {"mutePaUntilLock", img.getMutePaUntilLock(), 1},
        {"modScheme", img.getModScheme(), kFsk},
        {"paLevel", img.getPaLevel(), 48},
        {"txDeviation", img.getTxDeviation(), 74},
        {"paLevelLow", img.getPaLevelLow(), 10},
        {"txDataInvert", img.getTxDataInvert(), 0},
        {"paBias", img.getPaBias(), 2},
        {"bbOffsetClkDivide", img.getBbOffsetClkDivide(), 8},
        {"demodClkDivide", img.getDemodClkDivide(), 1},
        {"cdrClkDivide", img.getCdrClkDivide(), 18},
        {"seqClkDivide", img.getSeqClkDivide(), 111},
        {"demodType", img.getDemodType(), kCorrelatorDemod},
        {"postDemodBw", img.getPostDemodBw(), 9},
        {"demodLockDelay", img.getDemodLockDelay(), 0},
        {"demodLockMode", img.getDemodLockMode(), 0},
        {"discriminatorBw", img.getDiscriminatorBw(), 55},
        {"corrKOdd", img.getCorrKOdd(), 0},
        {"lnaBias", img.getLnaBias(), 0},
        {"mixerLinearity", img.getMixerLinearity(), 0},
        {"ifFilterDivide", img.getIfFilterDivide(), 221},
        {"rxDataInvert", img.getRxDataInvert(), 0},
        {"adcMode", img.getAdcMode(), 0},
        {"readbackSelect", img.getReadbackSelect(), 0},
        {"readbackEnable", img.getReadbackEnable(), 0},
        {"afcScaling", img.getAfcScaling(), 759},
        {"afcEnable", img.getAfcEnable(), 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.value, r.expected);
    }
}

TEST(RegisterImage, EveryPlainFieldSetterTouchesOnlyItsBits)
{
    // These fields go through the raw set() and get(), so no accessor rule interferes. The
    // modulation scheme, low PA level, demodulator type and LNA bias are not in the list; the next
    // test drives them through their own setters. A new field must be added here by hand to be
    // covered.
    const FieldPlace all[] = {
        fields::fracN,           fields::intN,
        fields::rxMode,          fields::pllEnable,
        fields::muxout,          fields::rDivider,
        fields::clkOutDivide,    fields::xtalOscEnable,
        fields::lowBand,         fields::cpCurrent,
        fields::vcoBias,         fields::vcoAdjust,
        fields::ifBandwidth,     fields::paEnable,
        fields::mutePaUntilLock, fields::paLevel,
        fields::txDeviation,     fields::txDataInvert,
        fields::paBias,          fields::bbOffsetClkDivide,
        fields::demodClkDivide,  fields::cdrClkDivide,
        fields::seqClkDivide,    fields::postDemodBw,
        fields::demodLockDelay,  fields::demodLockMode,
        fields::discriminatorBw, fields::corrKOdd,
        fields::mixerLinearity,  fields::ifFilterDivide,
        fields::rxDataInvert,    fields::adcMode,
        fields::readbackSelect,  fields::readbackEnable,
        fields::afcScaling,      fields::afcEnable,
    };
    for (const FieldPlace &f : all) {
        SCOPED_TRACE(testing::Message() << "R" << int(f.reg) << " bit " << int(f.pos));
        RegisterImage img;
        // Starting from zero shows bits that set() wrongly adds, and starting from all ones,
        // further down, shows bits it wrongly clears. setRegister() keeps the register number in
        // the low nibble, hence f.reg in both expected words.
        img.setRegister(f.reg, 0);
        img.set(f, 0xFFFFFFFFu);
        EXPECT_EQ(img.getRegister(f.reg), f.mask() | f.reg);
        EXPECT_EQ(img.get(f), f.mask() >> f.pos);
        img.setRegister(f.reg, 0xFFFFFFFFu);
        img.set(f, 0);
        EXPECT_EQ(img.getRegister(f.reg), (~f.mask() & ~0xFu) | f.reg);
        // A field reaching into the low nibble would overwrite the register number.
        EXPECT_EQ(f.mask() & 0xFu, 0u);
    }
}

TEST(RegisterImage, AccessorsWithTheirOwnRules)
{
    RegisterImage img;
    // The field is nine bits wide, so 600 (0x258) loses its top bit and is stored as 0x58, or 88.
    // Too large a value is cut, not refused or clamped.
    img.setTxDeviation(600);
    EXPECT_EQ(img.getTxDeviation(), 88u);

    img.setModScheme(kAsk);
    img.setTxDeviation(0x100);
    img.setPaLevelLow(63);
    EXPECT_EQ(img.getTxDeviation(), 0x13Fu);  // low six bits now the level
    EXPECT_EQ(img.getPaLevelLow(), 63u);
    // With the power amplifier off, a low level of 5 is stored as 0. That clears bits 15 to 20,
    // and the deviation falls back from 0x13F to 0x100.
    img.setPaEnable(0);
    img.setPaLevelLow(5);
    EXPECT_EQ(img.getRegister(2) & (0x3Fu << 15), 0u);
    EXPECT_EQ(img.getTxDeviation(), 0x100u);

    // The top bit of the delay is also the lowest bit of the lock mode. A delay of 200 contains
    // 128 and sets it, which turns mode 2 into 3. For modes of 4 and up the getter leaves that bit
    // out, so 5 reads as 4, 7 as 6, and the 6 set here is unchanged by the delay.
    img.setDemodLockMode(6);
    img.setDemodLockDelay(200);  // bit 7 of the delay is bit 23
    EXPECT_EQ(img.getDemodLockMode(), 6u);
    img.setDemodLockMode(2);
    img.setDemodLockDelay(200);
    EXPECT_EQ(img.getDemodLockMode(), 3u);
    img.setDemodLockMode(5);
    EXPECT_EQ(img.getDemodLockMode(), 4u);
    img.setDemodLockMode(7);
    EXPECT_EQ(img.getDemodLockMode(), 6u);

    // Two bits cannot hold 4, so it is stored as 0 and the getter turns a stored 0 back into 4.
    // Code reading the raw field sees the 0.
    img.setDemodClkDivide(4);
    EXPECT_EQ(img.get(fields::demodClkDivide), 0u);
    EXPECT_EQ(img.getDemodClkDivide(), 4u);
    img.setDemodClkDivide(3);
    EXPECT_EQ(img.getDemodClkDivide(), 3u);

    // The setter takes a code but the getter returns the divider, so a value read here cannot be
    // passed back to the setter unchanged.
    const uint32_t bbDividers[] = {4, 8, 16, 16};
    for (uint32_t code = 0; code < 4; ++code) {
        img.setBbOffsetClkDivide(code);
        EXPECT_EQ(img.getBbOffsetClkDivide(), bbDividers[code]) << code;
    }

    // Each pair is the value set and the value read. Codes 2, 5 and 6 come back as 0, not as the
    // scheme before them: 5 follows 4 and still reads 0.
    const uint32_t schemes[][2] = {{0, 0}, {1, 1}, {2, 0}, {3, 3}, {4, 4}, {5, 0}, {6, 0}, {7, 7}};
    for (const auto &s : schemes) {
        img.setModScheme(s[0]);
        EXPECT_EQ(img.getModScheme(), s[1]) << s[0];
    }

    // Code 3 reads back as 0 in both fields, even straight after a 2 was set.
    img.setDemodType(2);
    img.setDemodType(3);
    EXPECT_EQ(img.getDemodType(), 0u);
    img.setLnaBias(2);
    img.setLnaBias(3);
    EXPECT_EQ(img.getLnaBias(), 0u);
}

TEST(RegisterImage, WholeWordsKeepTheirNumber)
{
    RegisterImage img;
    img.setRegister(2, 0x12345678);
    EXPECT_EQ(img.getRegister(2), 0x12345672u);
    EXPECT_EQ(img.formatRegister(2), "0x12345672");
    EXPECT_TRUE(img.isModified(2));
    // The bytes come most significant first, with the register number in the last one.
    EXPECT_EQ(img.registerBytes(2), (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x72}));
    img.markWritten(2);
    EXPECT_FALSE(img.isModified(2));
    EXPECT_EQ(img.written[2], 0x12345672u);

    // Numbers outside 0-13 are ignored rather than indexing out of range.
    img.setRegister(14, 1);
    img.setRegister(-1, 1);
    EXPECT_EQ(img.getRegister(14), 0u);
    EXPECT_EQ(img.formatRegister(-1), "");
    EXPECT_FALSE(img.parseRegister(14, "1"));
    // This holds because register 2 was marked written above and the calls with bad numbers
    // changed nothing.
    EXPECT_EQ(img.current, img.written);
}

TEST(RegisterImage, RegisterTextRule)
{
    // Text before the number is skipped, so the minus in "-0x100" has no effect and "x12345" is
    // decimal: 12345 is 0x3039, and forcing register number 0 gives 0x3030. Hex needs a 0x or 0X
    // prefix, the value must fit in 32 bits, and after it only blanks may follow.
    const struct {
        int reg;
        const char *text;
        bool ok;
        uint32_t word;
    } rows[] = {
        {6, "0x0DD00376", true, 0x0DD00376},
        {6, "0X0dd00376", true, 0x0DD00376},
        {6, "   231736182", true, 0x0DD00376},
        {3, "-0x100", true, 0x00000103},
        {0, "x12345", true, 0x00003030},
        {5, "1234", true, 0x000004d5},
        {4, "reg 1234", true, 0x000004d4},
        {1, "0xffffffff", true, 0xfffffff1},
        {1, "4294967295", true, 0xfffffff1},
        {4, "", false, 0x00000254},
        {4, "abc", false, 0x00000254},
        {4, "0x", false, 0x00000254},
        {4, "0xg1", false, 0x00000254},
        {4, "0x100000000", false, 0x00000254},
        {4, "4294967296", false, 0x00000254},
        {2, "0x12345678\t ", true, 0x12345672},
        // Text after the number is a typo, not something to ignore: hex
        // digits without "0x" would otherwise store the decimal part alone.
        {5, "0002aa05", false, 0x0002AA05},
        {4, "reg 1234 more", false, 0x00000254},
        {4, "0x254g", false, 0x00000254},
        {4, "12.5", false, 0x00000254},
        {4, "0x25 4", false, 0x00000254},
        {4, "596u", false, 0x00000254},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        RegisterImage img;
        EXPECT_EQ(img.parseRegister(r.reg, r.text), r.ok);
        EXPECT_EQ(img.getRegister(r.reg), r.ok ? r.word : kStartupWords[r.reg]);
        // Guards the table itself: a rejected row must list the start-up word, because that is
        // what stays in the register.
        if (!r.ok) {
            EXPECT_EQ(r.word, kStartupWords[r.reg]);
        }
    }
}

TEST(RegisterImage, ValueTexts)
{
    RegisterImage img;
    EXPECT_EQ(crystalText(img), "11.05920");
    EXPECT_EQ(rsetText(img), "3600");
    // The four codes give 1, 3, 5 and 7 times one step of about 0.2889 mA at 3600 ohms. Rounding
    // comes last: 5 times the rounded 0.289 would show 1.445, not 1.444.
    const char *currents[] = {"0.289 mA", "0.867 mA", "1.444 mA", "2.022 mA"};
    for (uint32_t code = 0; code < 4; ++code) {
        img.setCpCurrent(code);
        EXPECT_EQ(chargePumpText(img), currents[code]);
    }
    // Each level adds 0.45 dB to -16 dBm: 48 x 0.45 is 21.6, which gives 5.60.
    EXPECT_EQ(paLevelText(48), "5.60 dBm");
    EXPECT_EQ(paLevelText(63), "12.35 dBm");
    EXPECT_EQ(paLevelText(0), "-16.00 dBm");
    // The current is (code + 1) x 0.5 mA, so code 0 is not zero current.
    EXPECT_EQ(vcoBiasText(15), "8.0 mA");
    EXPECT_EQ(vcoBiasText(0), "0.5 mA");
    EXPECT_EQ(vcoBiasText(6), "3.5 mA");
    EXPECT_EQ(kClkOutDivideTexts[5], "10");
    EXPECT_EQ(kClkOutDivideTexts[15], "30");
}

TEST(RegisterImage, Rounding)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Halves go away from zero on both sides, unlike rounding to even, which would turn 2.5 into
    // 2.
    const struct {
        double x, rounded;
    } rows[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2},       {-2.49, -2},
                {0.0, 0}, {-0.5, -1}, {16243.6, 16244}};
    for (const auto &r : rows)
        EXPECT_EQ(roundHalfAway(r.x), r.rounded) << r.x;
    EXPECT_TRUE(std::isnan(roundHalfAway(std::nan(""))));

    // Finite values wrap modulo 2^32: 4294967301 is 2^32 + 5 and gives 5. Infinities and NaN give
    // 0. A plain cast of such doubles to uint32_t would be undefined behaviour.
    EXPECT_EQ(wrapToWord(346), 346u);
    EXPECT_EQ(wrapToWord(-1), 0xFFFFFFFFu);
    EXPECT_EQ(wrapToWord(4294967301.0), 5u);
    EXPECT_EQ(wrapToWord(inf), 0u);
    EXPECT_EQ(wrapToWord(-inf), 0u);
    EXPECT_EQ(wrapToWord(std::nan("")), 0u);
}

}  // namespace
