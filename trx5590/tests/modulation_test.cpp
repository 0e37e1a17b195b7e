/*
 * Checks how typed deviations, data rates and bandwidths become register codes, and how those
 * codes come back as text. Most tests start from a fresh RegisterImage, whose start-up values
 * (11.0592 MHz crystal, discriminator code 55) the expected numbers rely on. They call a setter,
 * read the fields, and often pass the image to settingsView or advancedDemodView, so that both
 * directions are checked together. The dialog tests edit the image through AdvancedDemodDialog,
 * which works on the caller's object.
 */
#include <trx5590/field_text.h>
#include <trx5590/modulation.h>
#include <trx5590/settings_view.h>

#include <platform/value_text.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace trx5590;

namespace {

// The start-up step is 11059200 / 16384 = 675 Hz, and the nearest code is expected: 30000 / 675 =
// 44.4 gives 44, shown as 29.700. The correlator columns fit K = 200000 / deviation, rounded, and
// a discriminator code of 11059200 * K / 800000: 40 kHz gives K = 5 and 69, 25 kHz gives K = 8 and
// 111.
TEST(Modulation, DeviationAndCorrelator)
{
    const struct {
        double hz;
        uint32_t code;
        const char *actual;
        uint32_t discriminatorBw, kOdd, invert;
    } rows[] = {
        {25000, 37, "24.975", 111, 0, 0}, {30000, 44, "29.700", 97, 1, 0},
        {40000, 59, "39.825", 69, 1, 1},  {50000, 74, "49.950", 55, 0, 0},
        {60000, 89, "60.075", 41, 1, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.hz);
        RegisterImage img;
        // Both bits start at 1, so the rows that expect 0 show that they are cleared and not
        // merely left alone.
        img.setRxDataInvert(1);
        img.setCorrKOdd(1);
        setDesiredDeviation(img, r.hz);
        EXPECT_EQ(img.getTxDeviation(), r.code);
        EXPECT_EQ(settingsView(img).actualDeviation, r.actual);
        EXPECT_EQ(img.getDiscriminatorBw(), r.discriminatorBw);
        EXPECT_EQ(img.getCorrKOdd(), r.kOdd);
        EXPECT_EQ(img.getRxDataInvert(), r.invert);
    }
}

TEST(Modulation, CorrelatorBitsOnlyForCorrelatorDemodulator)
{
    RegisterImage img;
    img.setDemodType(kLinearDemod);
    setDesiredDeviation(img, 40000);  // K = 5 would set both bits
    // The discriminator code is still written for the linear demodulator; just the two correlator
    // bits stay 0.
    EXPECT_EQ(img.getDiscriminatorBw(), 69u);
    EXPECT_EQ(img.getCorrKOdd(), 0u);
    EXPECT_EQ(img.getRxDataInvert(), 0u);
}

TEST(Modulation, ZeroOrNegativeDeviationKeepsDiscriminator)
{
    // No K can be derived from a deviation of zero or less, so the code becomes 0 while the
    // discriminator stays at its start-up 55.
    for (double hz : {0.0, -30000.0}) {
        RegisterImage img;
        setDesiredDeviation(img, hz);
        EXPECT_EQ(img.getTxDeviation(), 0u) << hz;
        EXPECT_EQ(img.getDiscriminatorBw(), 55u) << hz;
    }
}

// The recovery divider is the demodulator clock / (32 * rate), rounded: 11059200 / (32 * 25000) =
// 13.8 gives 14, a real clock of 24.686 kbps. That is near enough for no warning, whereas 100000
// gives 3 and 115.200. At 1000 the quotient rounds to 346, which the 8-bit field cuts to 90, so
// the clock shows 3.840 and the warning is due.
TEST(Modulation, DataRateTable)
{
    const struct {
        double bps;
        uint32_t demodType;
        uint32_t demodDivider, cdr, seq, postDemod;
        const char *rxClk;
        bool warning;
    } rows[] = {
        {9600, kCorrelatorDemod, 1, 36, 111, 4, "9.600", false},
        {19000, kCorrelatorDemod, 1, 18, 111, 8, "19.200", false},
        {19200, kCorrelatorDemod, 1, 18, 111, 8, "19.200", false},
        {25000, kCorrelatorDemod, 1, 14, 111, 11, "24.686", false},
        {100000, kCorrelatorDemod, 1, 3, 111, 44, "115.200", true},
        {1000, kCorrelatorDemod, 1, 90, 111, 0, "3.840", true},
        {19200, kAskOokDemod, 2, 9, 255, 17, "19.200", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.bps << " type " << r.demodType);
        RegisterImage img;
        // The two registers are cleared first, because some start-up codes equal the expected ones
        // and would hide a field that setDataRate failed to write.
        img.setRegister(3, 0);
        img.setRegister(6, 0);
        img.setDemodType(r.demodType);
        EXPECT_EQ(setDataRate(img, r.bps), r.warning);
        EXPECT_EQ(img.getIfFilterDivide(), 221u);
        EXPECT_EQ(img.get(fields::bbOffsetClkDivide), 1u);
        EXPECT_EQ(img.getDemodClkDivide(), r.demodDivider);
        EXPECT_EQ(img.getCdrClkDivide(), r.cdr);
        EXPECT_EQ(img.getSeqClkDivide(), r.seq);
        EXPECT_EQ(img.getPostDemodBw(), r.postDemod);
        EXPECT_EQ(settingsView(img).rxClk, r.rxClk);
    }
}

// Rows sit on both sides of the switching points. The offset clock code stays 0 at exactly 8 MHz
// and becomes 1 one hertz above, while the ASK/OOK divider has already moved from 2 to 3 at
// exactly 12 MHz, so the two rules treat their limits differently.
TEST(Modulation, DataRateDividersFollowTheCrystal)
{
    const struct {
        double xtal;
        uint32_t demodType, bb, divider;
    } rows[] = {
        {8000000, kCorrelatorDemod, 0, 1},  {8000001, kCorrelatorDemod, 1, 1},
        {16000001, kCorrelatorDemod, 2, 2}, {24000000, kCorrelatorDemod, 2, 3},
        {11999999, kAskOokDemod, 1, 2},     {12000000, kAskOokDemod, 1, 3},
        {18000000, kAskOokDemod, 2, 4},     {5999999, kAskOokDemod, 0, 1},
        {24000000, kLinearDemod, 2, 3},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.xtal << " type " << r.demodType);
        RegisterImage img;
        img.xtalHz = r.xtal;
        img.setDemodType(r.demodType);
        setDataRate(img, 19200);
        EXPECT_EQ(img.get(fields::bbOffsetClkDivide), r.bb);
        EXPECT_EQ(img.getDemodClkDivide(), r.divider);
    }
}

// Zero, text that is no number and a negative rate must all end in the same state: divider 0,
// post-demodulation code 0 and a warning. The receive clock is then a division by zero, which the
// view has to show as "inf".
TEST(Modulation, ZeroDataRateIsDefinedAndWarns)
{
    for (const char *typed : {"0", "abc", "-19"}) {
        SCOPED_TRACE(typed);
        RegisterImage img;
        EXPECT_TRUE(setDataRate(img, readFieldNumber(typed) * 1000));
        EXPECT_EQ(img.getCdrClkDivide(), 0u);
        EXPECT_EQ(img.getPostDemodBw(), 0u);
        EXPECT_EQ(settingsView(img).rxClk, "inf");
    }
}

// The typed values the registers can hold, named in the refusal: both
// bounds are accepted, a step beyond either is refused, and so are the
// values that used to wrap (1 kbps into a 3.840 kHz clock, 1e9 Hz of
// deviation into 178.875 kHz).
TEST(Modulation, RangesTheRegistersCanHold)
{
    RegisterImage askOok;
    askOok.setDemodType(kAskOokDemod);
    RegisterImage crystal40;
    crystal40.xtalHz = 40000000.0;
    // The rows hold references, so askOok and crystal40 must outlive the table. The temporary in
    // the first row lives as long as the array, because it is bound inside the braces.
    const struct {
        const char *name;
        const RegisterImage &img;
        double devLow, devHigh, rateLow, rateHigh;
    } rows[] = {
        // K = 74 is the largest discriminator code 1023 allows at 11.0592 MHz.
        {"start-up", RegisterImage(), 2.363, 345.262, 1.353, 691.200},
        // The ASK/OOK demodulator divides the crystal by 2.
        {"ASK/OOK", askOok, 2.363, 345.262, 0.677, 345.600},
        // PFD 40 MHz; the correlator's demodulator divider 3 for the rate.
        {"40 MHz", crystal40, 8.545, 1248.779, 1.631, 833.333},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::optional<EntryRange> dev = deviationRange(r.img);
        const std::optional<EntryRange> rate = dataRateRange(r.img);
        ASSERT_TRUE(dev && rate);
        // The limits are where rounding would leave the usable codes, rounded inwards to three
        // decimals. At 675 Hz a step, 3.5 steps are 2362.5 Hz, hence 2.363, and 511.5 steps are
        // 345262.5 Hz, hence 345.262. For the rate, 345600 / 255.5 gives 1.353 and 345600 / 0.5
        // gives 691.200.
        EXPECT_DOUBLE_EQ(dev->low, r.devLow);
        EXPECT_DOUBLE_EQ(dev->high, r.devHigh);
        EXPECT_DOUBLE_EQ(rate->low, r.rateLow);
        EXPECT_DOUBLE_EQ(rate->high, r.rateHigh);
        // The limits go through text and readFieldNumber as typed input does, so a user who copies
        // a limit out of the message is not refused by a rounding error.
        for (double kHz : {r.devLow, r.devHigh, 50.0})
            EXPECT_FALSE(deviationRefusal(r.img, readFieldNumber(std::to_string(kHz)) * 1000.0))
                << kHz;
        for (double kbps : {r.rateLow, r.rateHigh, 19.2})
            EXPECT_FALSE(dataRateRefusal(r.img, readFieldNumber(std::to_string(kbps)) * 1000.0))
                << kbps;
        const std::string devText = platform::format_value(
            "Desired deviation must be from %.3f to %.3f kHz with this crystal and PFD", r.devLow,
            r.devHigh);
        const std::string rateText = platform::format_value(
            "Data rate must be from %.3f to %.3f kbps with this crystal and demodulator type",
            r.rateLow, r.rateHigh);
        for (double kHz : {r.devLow - 0.001, r.devHigh + 0.001, 0.0, -25.0, 1e6, 1e9})
            EXPECT_EQ(deviationRefusal(r.img, kHz * 1000.0), devText) << kHz;
        for (double kbps : {r.rateLow - 0.001, r.rateHigh + 0.001, 0.0, -5.0, 1e-9, 0.1, 1e6})
            EXPECT_EQ(dataRateRefusal(r.img, kbps * 1000.0), rateText) << kbps;
    }
    EXPECT_TRUE(dataRateRefusal(RegisterImage(), 1000.0));
    // NaN makes every ordered comparison false, so a check written as "below low or above high"
    // would let it through.
    EXPECT_TRUE(dataRateRefusal(RegisterImage(), std::numeric_limits<double>::quiet_NaN()));

    // No PFD (a reference divider of 0 typed into R1): no deviation fits.
    RegisterImage noPfd;
    // With R = 0 the PFD is infinite and so is the deviation step; the range is then empty and the
    // refusal has its own text without numbers.
    noPfd.setRDivider(0);
    EXPECT_FALSE(deviationRange(noPfd));
    EXPECT_EQ(deviationRefusal(noPfd, 50000.0),
              "No deviation fits the registers with this crystal and PFD");
}

TEST(Modulation, ZeroDividersNeverTrap)
{
    RegisterImage img;
    img.setRDivider(0);
    setDesiredDeviation(img, 50000);
    // The step is infinite here, so the quotient is 0 and so is the code.
    EXPECT_EQ(img.getTxDeviation(), 0u);
    // With the divider still 0, a crystal of 0 makes the PFD 0 / 0, which is why the text below
    // must contain "nan" and not "inf".
    img.xtalHz = 0;
    setDesiredDeviation(img, 50000);
    setDataRate(img, 19200);
    setPostDemodBandwidth(img, 1000);
    const SettingsView v = settingsView(img);
    EXPECT_NE(v.pfd.find("nan"), std::string::npos);
    EXPECT_FALSE(advancedDemodView(img).ifFilterClock.empty());
}

// The index is a position in the list, not the scheme code. Picking GFSK moves the demodulator to
// the correlator and picking OOK moves it to ASK/OOK, but the empty entry 5 sets FSK and leaves
// the demodulator type as it was.
TEST(Modulation, SchemeList)
{
    RegisterImage img;
    img.setDemodType(kAskOokDemod);
    EXPECT_TRUE(selectModulationScheme(img, 1));
    EXPECT_EQ(img.getModScheme(), kGfsk);
    EXPECT_EQ(img.getDemodType(), kCorrelatorDemod);

    // OOK shows the deviation as "n/a", yet the stored code must survive.
    const uint32_t deviation = img.getTxDeviation();
    EXPECT_FALSE(selectModulationScheme(img, 3));
    EXPECT_EQ(img.getModScheme(), kOok);
    EXPECT_EQ(img.getDemodType(), kAskOokDemod);
    EXPECT_EQ(img.getTxDeviation(), deviation);
    EXPECT_FALSE(settingsView(img).desiredDeviationEnabled);
    EXPECT_EQ(settingsView(img).actualDeviation, "n/a");

    EXPECT_FALSE(selectModulationScheme(img, 5));  // empty entry
    EXPECT_EQ(img.getModScheme(), kFsk);
    EXPECT_EQ(img.getDemodType(), kAskOokDemod);
    EXPECT_TRUE(selectModulationScheme(img, 7));
    EXPECT_EQ(img.getModScheme(), kGook);
    EXPECT_EQ(img.getDemodType(), kAskOokDemod);
}

TEST(Modulation, DemodTypeAndIfListsRecomputeNothing)
{
    RegisterImage img;
    selectDemodType(img, 2);
    EXPECT_EQ(img.getDemodType(), kAskOokDemod);
    // Position 3 falls back to type 0, whereas the IF list ignores -1 and keeps its last choice.
    selectDemodType(img, 3);
    EXPECT_EQ(img.getDemodType(), 0u);
    selectIfBandwidth(img, 2);
    EXPECT_EQ(img.getIfBandwidth(), 2u);
    selectIfBandwidth(img, -1);
    EXPECT_EQ(img.getIfBandwidth(), 2u);
    // Registers 3 and 6 hold dividers that setDataRate writes, so unchanged words prove that no
    // rate was recomputed.
    for (int reg : {3, 6})
        EXPECT_EQ(img.getRegister(reg), kStartupWords[reg]) << reg;
}

// The clocks shown are the crystal or the demodulator clock over each divider, for example
// 11059200 / 221 = 50.0416 kHz. The recovery clock of 614.4000 kHz is 32 times the 19.2 kbps
// receive clock.
TEST(AdvancedDemodDialog, ShowsTheStartupClocks)
{
    RegisterImage img;
    AdvancedDemodDialog dlg(img);
    const AdvancedDemodView v = dlg.view();
    EXPECT_EQ(v.ifFilterDivider, "221");
    EXPECT_EQ(v.ifFilterClock, "50.0416 kHz");
    EXPECT_EQ(v.bbOffsetDivider, "8");
    EXPECT_EQ(v.bbOffsetClock, "1.3824 MHz");
    EXPECT_EQ(v.demodDivider, "1");
    EXPECT_EQ(v.demodClock, "11.0592 MHz");
    EXPECT_EQ(v.cdrDivider, "18");
    EXPECT_EQ(v.cdrClock, "614.4000 kHz");
    EXPECT_EQ(v.sequencerDivider, "111");
    EXPECT_EQ(v.sequencerClock, "99.6324 kHz");
    EXPECT_EQ(v.actualBw, "15.4699 kHz");
    EXPECT_EQ(dlg.initialDesiredBwText(), "15.4699");
    EXPECT_EQ(v.discriminatorBw, "55");
    EXPECT_EQ(v.discriminatorClock, "201.076 kHz");
    EXPECT_EQ(v.lockMode, 0);
    EXPECT_FALSE(v.lockDelayEnabled);
    EXPECT_EQ(v.lockDelay, "n/a");
    EXPECT_TRUE(v.afcEnabled);
    EXPECT_EQ(v.afcCaption, "Off");
}

TEST(AdvancedDemodDialog, EditsAndCancelRestoresExactly)
{
    RegisterImage img;
    img.setDemodLockMode(7);  // bit 23 set and read back as mode 6
    img.setDemodLockDelay(0x85);
    img.setRegister(4, img.getRegister(4) | 0xFC000000u);  // unnamed bits too
    // Taken after the setup and before the dialog exists, since cancel has to bring back this
    // state and not the start-up words.
    const auto before = img.current;
    {
        AdvancedDemodDialog dlg(img);
        EXPECT_EQ(dlg.view().lockMode, 6);
        EXPECT_TRUE(dlg.view().lockDelayEnabled);
        EXPECT_EQ(dlg.view().lockDelay, "133");

        dlg.enterDesiredBw("10");
        // 10 kHz comes to 5.8 steps of about 1.719 kHz, so code 6; text that is no number then
        // leaves it there.
        EXPECT_EQ(img.getPostDemodBw(), 6u);
        dlg.enterDesiredBw("wide");
        EXPECT_EQ(img.getPostDemodBw(), 6u);
        dlg.selectLockMode(2);
        EXPECT_EQ(dlg.view().lockDelay, "n/a");
        // The delay is "n/a" outside mode 6, so that mode has to be chosen again before the new
        // delay can be read back.
        dlg.selectLockMode(6);
        dlg.enterLockDelay("12");
        EXPECT_EQ(dlg.view().lockDelay, "12");
        dlg.enterLockDelay("x");
        EXPECT_EQ(img.getDemodLockDelay(), 12u);
        dlg.enterDiscriminatorBw("300");
        EXPECT_EQ(dlg.view().discriminatorBw, "300");
        dlg.enterDiscriminatorBw("");
        EXPECT_EQ(img.getDiscriminatorBw(), 300u);
        dlg.setAfc(true);
        EXPECT_EQ(dlg.view().afcCaption, "On");
        // Without this check a dialog that ignored every edit would also pass the comparison after
        // cancel.
        EXPECT_NE(img.current, before);
        dlg.cancel();
    }
    EXPECT_EQ(img.current, before);
}

// The AFC bit stays set throughout. The view hides it for OOK, ASK and GOOK, and "On" for GFSK at
// the end shows that it was hidden and not cleared.
TEST(AdvancedDemodDialog, AfcOnlyForFrequencyShiftKeying)
{
    RegisterImage img;
    img.setAfcEnable(1);
    for (uint32_t scheme : {kOok, kAsk, kGook}) {
        img.setModScheme(scheme);
        const auto v = advancedDemodView(img);
        EXPECT_FALSE(v.afcEnabled) << scheme;
        EXPECT_EQ(v.afcCaption, "n/a") << scheme;
    }
    img.setModScheme(kGfsk);
    EXPECT_TRUE(advancedDemodView(img).afcEnabled);
    EXPECT_EQ(advancedDemodView(img).afcCaption, "On");
}

}  // namespace
