/*
 * Checks the way from the typed crystal, channel and PFD texts to the synthesizer registers and
 * back to the texts shown, and the charge pump dialog. applySynthesizer() reads the three fields,
 * runs its checks in a fixed order, and then either sets the dividers, the band and the AFC
 * scaling or rejects one field and leaves the image alone. Its last argument names the field just
 * edited, which affects the field blamed and whether the image's crystal changes. The Rx or Tx
 * mode must be in the image before the call, because the divider depends on it.
 */
#include <trx5590/settings_view.h>
#include <trx5590/synthesizer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

using namespace trx5590;

namespace {

// All three texts are in MHz, in the order crystal, channel, PFD.
SynthesizerInput fields(const char *crystal, const char *channel, const char *pfd)
{
    return SynthesizerInput{crystal, channel, pfd};
}

TEST(Synthesizer, WorkedExamples)
{
    // In transmit, 868.3 / 11.0592 is about 78.51382, so intN is 78 and 0.51382 x 32768 rounds to
    // 16837. In receive the synthesizer runs 200 kHz lower, at 868.1 MHz, which gives 16244. The
    // text shown is worked back from the dividers, so it is the nearest step and not the typed
    // number.
    const struct {
        bool rx;
        const char *channel;
        uint32_t intN, fracN, lowBand;
        const char *shown;
    } rows[] = {
        {true, "868.3", 78, 16244, 0, "868.29995"},
        {false, "868.3", 78, 16837, 0, "868.30009"},
        {false, "433.92", 39, 7737, 1, "433.92004"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.channel);
        RegisterImage img;
        img.setRxMode(r.rx);
        // The reference divider and the AFC scaling are spoiled first, since their start-up
        // values, 1 and 759, already equal the expected ones and would hide a call that does not
        // set them.
        img.setRDivider(3);
        img.setAfcScaling(0);
        const auto result =
            applySynthesizer(img, fields("11.0592", r.channel, "11.0592"), SynthField::RfChannel);
        ASSERT_TRUE(result.ok()) << result.status;
        EXPECT_EQ(result.status, "Synth settings changed successfully");
        EXPECT_EQ(img.getRDivider(), 1u);
        EXPECT_EQ(img.getIntN(), r.intN);
        EXPECT_EQ(img.getFracN(), r.fracN);
        EXPECT_EQ(img.getLowBand(), r.lowBand);
        EXPECT_EQ(img.getAfcScaling(), 759u);
        EXPECT_EQ(settingsView(img).channel, r.shown);
    }
    RegisterImage tx;
    tx.setRxMode(0);
    ASSERT_TRUE(applySynthesizer(tx, fields("11.0592", "868.3", "11.0592"), SynthField::None).ok());
    // One step is 11059200 / 32768 = 337.5 Hz, so this is 78 x 11059200 + 16837 x 337.5, which a
    // double holds exactly.
    EXPECT_DOUBLE_EQ(channelHz(tx), 868300087.5);
}

TEST(Synthesizer, ChecksInOrderAndChangeNothingWhenRejected)
{
    // The rows also fix the order of the checks. 10 / 433.92 / 1.1 is no integer multiple either,
    // but the low PFD is reported first. 20 / 868 / 2.5 needs a reference divider of 8 and an
    // integer part of 347, and the divider is reported. The band edges 866, 940, 433 and 470 are
    // themselves refused.
    const struct {
        const char *crystal, *channel, *pfd;
        SynthField field;
        std::string_view message;
    } rows[] = {
        {"11.0592", "866", "11.0592", SynthField::RfChannel, kInvalidChannel},
        {"11.0592", "940", "11.0592", SynthField::RfChannel, kInvalidChannel},
        {"11.0592", "433", "11.0592", SynthField::RfChannel, kInvalidChannel},
        {"11.0592", "470", "11.0592", SynthField::RfChannel, kInvalidChannel},
        {"11.0592", "600", "11.0592", SynthField::RfChannel, kInvalidChannel},
        {"11.0592", "abc", "11.0592", SynthField::RfChannel, kInvalidChannel},
        {"10", "868", "2.0", SynthField::Pfd, kPfdTooLow},
        {"10", "433.92", "1.1", SynthField::Pfd, kPfdTooLow},
        {"10", "868", "", SynthField::Pfd, kPfdTooLow},
        {"11.0592", "868", "nan", SynthField::Pfd, kPfdTooLow},
        // Fields are decimal: a C99 hexadecimal float reads as no number (0).
        {"11.0592", "0x364", "11.0592", SynthField::RfChannel, kInvalidChannel},
        {"10", "433.92", "0x2.8p0", SynthField::Pfd, kPfdTooLow},
        {"0xA", "868", "2.5", SynthField::Crystal, kInvalidCrystal},
        {"10", "868", "20", SynthField::Crystal, kCrystalNotMultiple},
        {"11", "868", "2.5", SynthField::Crystal, kCrystalNotMultiple},
        {"48", "868", "12", SynthField::Crystal, kInvalidCrystal},
        {"0", "868", "11.0592", SynthField::Crystal, kInvalidCrystal},
        // Our own checks: no truncated reference divider or integer part.
        {"20", "868", "2.5", SynthField::Pfd, kRDividerTooLarge},
        {"4.7", "868", "2.35", SynthField::Pfd, kIntNTooLarge},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.crystal << " / " << r.channel << " / " << r.pfd);
        RegisterImage img;
        const auto result =
            applySynthesizer(img, fields(r.crystal, r.channel, r.pfd), SynthField::None);
        EXPECT_EQ(result.rejected, r.field);
        EXPECT_EQ(result.status, r.message);
        EXPECT_EQ(img.current, kStartupWords);
        // Not even from the crystal field.
        EXPECT_FALSE(
            applySynthesizer(img, fields(r.crystal, r.channel, r.pfd), SynthField::Crystal).ok());
        // An accepted crystal edit would change xtalHz, so this member has to be checked apart
        // from the register words.
        EXPECT_DOUBLE_EQ(img.xtalHz, 11059200.0);
    }
}

// The rejected field is the one just typed when the failed check depends on
// it, so that the user can change it back; otherwise the one the check is
// about. Never a field the user cannot leave to reach the cause.
TEST(Synthesizer, RejectsTheTypedFieldWhenTheCheckDependsOnIt)
{
    // The PFD floor depends on the band, and so on the channel. With 10 / 868 / 2.0, typing the
    // channel therefore rejects the channel, while typing the crystal, which has no part in that
    // check, rejects the PFD. In the same way a PFD of 2.5 that does not divide 11.0592 is blamed
    // on the crystal when the channel was typed.
    const struct {
        const char *crystal, *channel, *pfd;
        SynthField trigger, rejected;
    } rows[] = {
        // A PFD that does not divide the crystal: the PFD, not the crystal.
        {"11.0592", "868", "2.5", SynthField::Pfd, SynthField::Pfd},
        {"11.0592", "868", "2.5", SynthField::Crystal, SynthField::Crystal},
        {"11.0592", "868", "2.5", SynthField::RfChannel, SynthField::Crystal},
        {"48", "868", "12", SynthField::Pfd, SynthField::Pfd},
        {"20", "868", "2.5", SynthField::Crystal, SynthField::Crystal},
        // A channel in the high band with a PFD only the low band allows.
        {"10", "868", "2.0", SynthField::RfChannel, SynthField::RfChannel},
        {"10", "868", "2.0", SynthField::Crystal, SynthField::Pfd},
        {"4.7", "868", "2.35", SynthField::RfChannel, SynthField::RfChannel},
        {"4.7", "868", "2.35", SynthField::Crystal, SynthField::Pfd},
        {"11.0592", "800", "11.0592", SynthField::Pfd, SynthField::RfChannel},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.crystal << " / " << r.channel << " / " << r.pfd
                                        << " after " << int(r.trigger));
        RegisterImage img;
        const auto result = applySynthesizer(img, fields(r.crystal, r.channel, r.pfd), r.trigger);
        EXPECT_EQ(result.rejected, r.rejected);
        EXPECT_EQ(img.current, kStartupWords);
    }
}

TEST(Synthesizer, LowPfdAllowedInLowBand)
{
    RegisterImage img;
    img.setRxMode(0);
    // The high band refuses 2.0 MHz, the low band takes it. 10 / 2.0 gives a reference divider of
    // 5, and 433.92 / 2.0 is 216.96, so intN is 216.
    const auto result = applySynthesizer(img, fields("10", "433.92", "2.0"), SynthField::Pfd);
    ASSERT_TRUE(result.ok()) << result.status;
    EXPECT_EQ(img.getRDivider(), 5u);
    EXPECT_EQ(img.getIntN(), 216u);
    EXPECT_EQ(img.getLowBand(), 1u);
}

TEST(Synthesizer, CrystalFieldSetsCrystalOnlyWhenItTriggered)
{
    RegisterImage img;
    // The crystal text disagrees with the image's 11.0592 MHz. The dividers and the AFC scaling
    // follow the text in both calls, but xtalHz follows it only when the crystal field was the one
    // edited.
    auto in = fields("22.1184", "868.3", "11.0592");
    ASSERT_TRUE(applySynthesizer(img, in, SynthField::RfChannel).ok());
    EXPECT_DOUBLE_EQ(img.xtalHz, 11059200.0);
    EXPECT_EQ(img.getRDivider(), 2u);
    EXPECT_EQ(img.getAfcScaling(), 379u);  // from the crystal field, not xtalHz
    ASSERT_TRUE(applySynthesizer(img, in, SynthField::Crystal).ok());
    EXPECT_DOUBLE_EQ(img.xtalHz, 22118400.0);
    // The stored crystal and divider now agree with the fields again: 22.1184 / 2 is 11.0592.
    EXPECT_EQ(settingsView(img).pfd, "11.05920");
}

TEST(Synthesizer, ModeSwitchMovesSynthesizerBy200kHz)
{
    RegisterImage img;
    const auto in = fields("11.0592", "868.3", "11.0592");
    const double step = img.pfdHz() / 32768;
    // The start-up image is in receive, so the first pass already changes the mode. The same
    // fields are applied each time, and the mode bit alone must move the dividers.
    for (uint32_t rx : {0u, 1u, 0u}) {
        img.setRxMode(rx);
        ASSERT_TRUE(applySynthesizer(img, in, SynthField::None).ok());
        const double synth = img.pfdHz() * (img.getIntN() + img.getFracN() / 32768.0);
        // Rounding to the nearest step leaves an error of at most half a step, 168.75 Hz here.
        // channelHz() adds the 200 kHz back in receive, so the channel stays the same in both
        // modes.
        EXPECT_NEAR(synth, rx ? 868100000.0 : 868300000.0, step / 2) << rx;
        EXPECT_NEAR(channelHz(img), 868300000.0, step) << rx;
    }
}

// A PFD or crystal that "%.5f" rounds (33.1776 MHz / 7 shows as 4.73966)
// still stands for its exact value while its field shows the window's own
// text, so later channel and mode changes are not refused by the
// integer-multiple check. A user who types the rounded figure is refused as
// before.
TEST(Synthesizer, FieldsStillShowingTheirRoundedTextStandForTheExactValue)
{
    // The typed PFD has enough digits to pass the multiple check, but its shown text does not: 7 x
    // 4.73966 is 33.17762, not 33.1776. Each row gives two channels so that the shown texts are
    // fed back more than once.
    const struct {
        const char *crystal, *pfd;
        uint32_t r;
        const char *shownPfd;
        const char *channels[2];
    } rows[] = {
        {"33.1776", "4.739657142857", 7, "4.73966", {"868.3", "915.25"}},
        {"10", "3.333333333333", 3, "3.33333", {"434.5", "440.125"}},
        {"26", "8.666666666666", 3, "8.66667", {"868.3", "869.5"}},
        {"16.367667", "8.1838335", 2, "8.18383", {"434.5", "440.125"}},  // the crystal rounds too
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.pfd);
        RegisterImage img;
        img.setRxMode(0);
        const auto typed = applySynthesizer(img, fields(row.crystal, row.channels[0], row.pfd),
                                            SynthField::Crystal);
        ASSERT_TRUE(typed.ok()) << typed.status;
        ASSERT_EQ(img.getRDivider(), row.r);
        EXPECT_EQ(settingsView(img).pfd, row.shownPfd);
        const double step = img.pfdHz() / 32768;

        for (const char *channel : row.channels) {
            SCOPED_TRACE(channel);
            // Taken anew for each channel, as a user would see the fields at that moment. The
            // texts must match what the image shows now to stand for its exact values.
            const SettingsView shown = settingsView(img);
            const auto result =
                applySynthesizer(img, fields(shown.crystal.c_str(), channel, shown.pfd.c_str()),
                                 SynthField::RfChannel);
            ASSERT_TRUE(result.ok()) << result.status;
            EXPECT_EQ(img.getRDivider(), row.r);
            EXPECT_NEAR(channelHz(img), std::atof(channel) * 1e6, step);
        }
        // The Tx/Rx buttons read every field as it was shown before the
        // mode changed.
        const SettingsView shown = settingsView(img);
        img.setRxMode(1);
        const auto result = applySynthesizer(
            img, fields(shown.crystal.c_str(), shown.channel.c_str(), shown.pfd.c_str()),
            SynthField::None);
        ASSERT_TRUE(result.ok()) << result.status;
        // Two roundings add up here, so the tolerance is twice as wide: the shown channel already
        // sits on a step, and setting the receive frequency rounds again. The second channel is
        // expected because the loop set it last.
        EXPECT_NEAR(channelHz(img), std::atof(row.channels[1]) * 1e6, 2 * step);
    }

    // A new crystal over a PFD that still shows the window's text: 10 MHz / 3
    // as a divisor of 20 MHz.
    RegisterImage third;
    third.setRxMode(0);
    ASSERT_TRUE(
        applySynthesizer(third, fields("10", "434.5", "3.333333333333"), SynthField::Crystal).ok());
    // The shown text is 3.33333, but it stands for exactly 10 MHz / 3, so 20 MHz gives a divider
    // of 6. Taken literally, 6 x 3.33333 is 19.99998 and the crystal would be refused.
    const auto doubled = applySynthesizer(
        third, fields("20", "434.5", settingsView(third).pfd.c_str()), SynthField::Crystal);
    ASSERT_TRUE(doubled.ok()) << doubled.status;
    EXPECT_EQ(third.getRDivider(), 6u);
    EXPECT_DOUBLE_EQ(third.xtalHz, 20000000.0);

    RegisterImage img;
    // The divider is still 1, so this image shows a PFD of 33.17760. The typed 4.73966 is then
    // just a number, and seven times it misses the crystal by 20 Hz.
    img.xtalHz = 33177600.0;
    const auto typed =
        applySynthesizer(img, fields("33.17760", "868.3", "4.73966"), SynthField::Pfd);
    EXPECT_EQ(typed.rejected, SynthField::Pfd);
    EXPECT_EQ(typed.status, kCrystalNotMultiple);
}

TEST(Synthesizer, FractionRoundingUpCarriesIntoIntN)
{
    RegisterImage img;
    img.setRxMode(0);
    // 10 MHz x (86 + 32767.6 / 32768): the fraction rounds to 32768.
    const auto result = applySynthesizer(img, fields("10", "869.99998779", "10"), SynthField::None);
    ASSERT_TRUE(result.ok()) << result.status;
    // fracN ends at 32767, so a fraction rounded up to 32768 has to become 0 with intN one higher.
    // Without the carry the synthesizer would be one PFD, 10 MHz, too low.
    EXPECT_EQ(img.getIntN(), 87u);
    EXPECT_EQ(img.getFracN(), 0u);
}

TEST(Synthesizer, FractionalStepsWrapWithoutTouchingIntN)
{
    RegisterImage img;
    // The step wraps within the 15-bit field. Going from 32767 to 0 with intN still 78 therefore
    // lowers the frequency by 32767 steps, about 11.06 MHz, instead of raising it by one.
    img.setFracN(32767);
    stepFracN(img, 1);
    EXPECT_EQ(img.getFracN(), 0u);
    EXPECT_EQ(img.getIntN(), 78u);
    stepFracN(img, -1);
    EXPECT_EQ(img.getFracN(), 32767u);
    EXPECT_EQ(img.getIntN(), 78u);
}

TEST(ChargePumpDialog, StepsRsetAndCancel)
{
    RegisterImage img;
    {
        // The dialog works on the image itself: steps and resistor entries take effect at once,
        // and cancel() puts back the current setting and the resistor found when it was opened.
        ChargePumpDialog dlg(img);
        EXPECT_EQ(dlg.position(), 2);
        EXPECT_EQ(dlg.rsetText(), "3600");
        EXPECT_EQ(dlg.currentText(), "1.444 mA");
        EXPECT_TRUE(dlg.step(1));
        EXPECT_EQ(dlg.currentText(), "2.022 mA");
        // At either end step() returns false and the position stays. Position 3 is the top of the
        // two-bit setting and 0 the bottom.
        EXPECT_FALSE(dlg.step(1));
        EXPECT_EQ(dlg.position(), 3);
        EXPECT_TRUE(dlg.step(-3));
        EXPECT_FALSE(dlg.step(-1));
        EXPECT_EQ(dlg.currentText(), "0.289 mA");

        // Stricter than the settings file, which takes "22118400 Hz": any text after the number is
        // refused here. Blanks around it are allowed, as the next entries show. A refused entry
        // leaves the old resistor in place.
        for (const char *bad :
             {"", "abc", "36oo", "3600 ohms", "0", "-100", "1e39", "nan", "0xE10", "0x1.c2p11"}) {
            EXPECT_FALSE(dlg.enterRset(bad)) << bad;
            EXPECT_DOUBLE_EQ(img.RsetOhms, 3600.0);
        }
        EXPECT_TRUE(dlg.enterRset("3.6e3\t"));
        EXPECT_DOUBLE_EQ(img.RsetOhms, 3600.0);
        EXPECT_TRUE(dlg.enterRset(" 1800 "));
        EXPECT_EQ(dlg.rsetText(), "1800");
        // The current goes inversely with the resistor, so half of 3600 ohms doubles the lowest
        // step from 0.289 to 0.578 mA.
        EXPECT_EQ(dlg.currentText(), "0.578 mA");
        EXPECT_TRUE(dlg.enterRset("2000.1"));
        // The entry is narrowed to float before it is stored, so the member is not exactly 2000.1.
        // This also explains why 1e39 is refused.
        EXPECT_DOUBLE_EQ(img.RsetOhms, static_cast<double>(2000.1f));
        dlg.cancel();
    }
    EXPECT_EQ(img.getCpCurrent(), 2u);
    EXPECT_DOUBLE_EQ(img.RsetOhms, 3600.0);
    EXPECT_EQ(img.current, kStartupWords);

    // No confirming call is needed to keep the changes; they are in the image while the dialog is
    // still open.
    ChargePumpDialog ok(img);
    ASSERT_TRUE(ok.step(-1));
    ASSERT_TRUE(ok.enterRset("1000"));
    EXPECT_EQ(img.getCpCurrent(), 1u);
    EXPECT_DOUBLE_EQ(img.RsetOhms, 1000.0);
}

// A typed crystal that is no multiple of the PFD gets an offer: the PFD it
// gives with the current reference divider, else with R = 1, only when that
// goes through; applying it sets both at once.
TEST(Synthesizer, CrystalPfdOffer)
{
    // 11.0592 MHz / 4 = 2.7648 MHz, in the low band (at 868 MHz the integer
    // divide ratio would not fit).
    RegisterImage r4;
    ASSERT_TRUE(applySynthesizer(r4, {"11.0592", "433.92", "2.7648"}, SynthField::Pfd).ok());
    ASSERT_EQ(r4.getRDivider(), 4u);
    const struct {
        const char *name;
        // RegisterImage() in a row is a temporary. Brace initialisation of this aggregate binds it
        // to the reference and extends its life to that of the array; a constructor taking the
        // reference would leave it dangling.
        const RegisterImage &img;
        const char *crystal;
        double pfdHz;  // 0: no offer
        uint32_t r;
    } rows[] = {
        {"R 4 kept", r4, "10", 2500000.0, 4},
        {"R 1 at start-up", RegisterImage(), "10", 10000000.0, 1},
        // 4 MHz / 4 is below the 1.2 MHz the low band needs.
        {"R 4 too low, R 1", r4, "4", 4000000.0, 1},
        {"nothing fits 1 MHz", r4, "1", 0.0, 0},
        {"above 40 MHz", RegisterImage(), "48", 0.0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Only the crystal is new. Channel and PFD are the texts the image shows at that moment,
        // as if the user had edited one field.
        const SynthesizerInput input{r.crystal, settingsView(r.img).channel,
                                     settingsView(r.img).pfd};
        const std::optional<CrystalPfdOffer> offer = offerPfdForCrystal(r.img, input);
        // An offer is made only for settings that pass the checks. At 1 MHz, divider 4 gives 0.25
        // MHz and divider 1 gives 1 MHz, both below the low band's floor, so there is none.
        ASSERT_EQ(offer.has_value(), r.pfdHz > 0.0);
        if (!offer)
            continue;
        EXPECT_DOUBLE_EQ(offer->crystalHz, std::atof(r.crystal) * 1000000.0);
        EXPECT_DOUBLE_EQ(offer->pfdHz, r.pfdHz);
        EXPECT_EQ(offer->rDivider, r.r);

        // Works on a copy, so that r.img still holds the old channel for the comparison at the end
        // and r4 stays usable for later rows.
        RegisterImage img = r.img;
        const SynthesizerResult result = applyCrystalPfdOffer(img, input, *offer);
        ASSERT_TRUE(result.ok()) << result.status;
        EXPECT_EQ(result.status, kSynthChanged);
        EXPECT_DOUBLE_EQ(img.xtalHz, offer->crystalHz);
        EXPECT_EQ(img.getRDivider(), r.r);
        EXPECT_DOUBLE_EQ(img.pfdHz(), r.pfdHz);
        // The new PFD has a different step size, so the channel can only be met to within one new
        // step, about 305 Hz for a 10 MHz PFD.
        EXPECT_NEAR(channelHz(img), channelHz(r.img), img.pfdHz() / 32768);
    }
    EXPECT_EQ(crystalPfdQuestion({10000000.0, 2500000.0, 4}),
              "Crystal frequency must be an integer multiple of PFD frequency.\n\nSet the crystal "
              "to 10.00000 MHz and the PFD to 2.50000 MHz (reference divider 4) in one step?");
}

}  // namespace
