/*
 * Checks the texts, positions and enabled flags that settingsView derives from a RegisterImage,
 * and the edits made through BiasDialog. Tests begin with the start-up image, change single fields
 * through setters and read the view again, so many expected values rest on the start-up words. The
 * dialog reports its state through view(), and cancel() puts back the register words found when it
 * was opened.
 */
#include <trx5590/bias.h>
#include <trx5590/settings_view.h>

#include <gtest/gtest.h>

using namespace trx5590;

namespace {

TEST(SettingsView, StartupImage)
{
    const SettingsView v = settingsView(RegisterImage{});
    EXPECT_TRUE(v.rxMode);
    EXPECT_EQ(v.crystal, "11.05920");
    // In receive mode the channel lies 200 kHz above the synthesizer: 11.0592 x (78 + 16244 /
    // 32768) = 868.09995, shown as 868.29995.
    EXPECT_EQ(v.channel, "868.29995");
    EXPECT_EQ(v.pfd, "11.05920");
    EXPECT_EQ(v.fracN, "16244");
    EXPECT_EQ(v.chargePump, "1.444 mA");
    EXPECT_TRUE(v.crystalOscillator.checked);
    EXPECT_EQ(v.crystalOscillator.caption, "On");
    EXPECT_EQ(v.muxout, 3);
    EXPECT_EQ(v.clockOut, 0);
    EXPECT_FALSE(v.txDataInvert.checked);
    EXPECT_EQ(v.txDataInvert.caption, "Off");
    EXPECT_TRUE(v.pll.checked);
    EXPECT_TRUE(v.paOutputStage.checked);
    EXPECT_TRUE(v.mutePaUntilLock.checked);
    EXPECT_EQ(v.modulationScheme, 0);
    EXPECT_TRUE(v.desiredDeviationEnabled);
    EXPECT_EQ(v.actualDeviation, "49.950");
    EXPECT_EQ(v.demodBw, "15.470");
    EXPECT_EQ(v.rxClk, "19.200");
    EXPECT_EQ(v.demodType, 1);
    EXPECT_EQ(v.ifBandwidth, 1);
    EXPECT_TRUE(v.highLevel.enabled);
    EXPECT_EQ(v.highLevel.position, 48u);
    // Position 48 gives -16 + 48 x 0.45 = 5.60 dBm; the next test pins the ends, -16.00 at 0 and
    // 12.35 at 63.
    EXPECT_EQ(v.highLevel.text, "5.60 dBm");
    EXPECT_FALSE(v.lowLevel.enabled);
    EXPECT_EQ(v.lowLevel.text, "n/a");
    EXPECT_EQ(v.highLabel, "(=1)");
    EXPECT_EQ(v.lowLabel, "(=0)");
}

TEST(SettingsView, PowerAmplifierLevelsBySchemeAndSwitch)
{
    const struct {
        uint32_t scheme, paEnable;
        bool high, low;
    } rows[] = {
        {kFsk, 1, true, false},  {kGfsk, 1, true, false}, {kAsk, 1, true, true},
        {kOok, 1, false, true},  {kGook, 1, true, false}, {kAsk, 0, false, false},
        {kOok, 0, false, false}, {kFsk, 0, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "scheme " << r.scheme << " pa " << r.paEnable);
        RegisterImage img;
        img.setModScheme(r.scheme);
        // The two levels sit at opposite ends of the range, so a swapped pair would show in the
        // texts.
        img.setPaLevel(63);
        img.setPaLevelLow(0);
        img.setPaEnable(r.paEnable);
        const SettingsView v = settingsView(img);
        EXPECT_EQ(v.highLevel.enabled, r.high);
        EXPECT_EQ(v.highLevel.text, r.high ? "12.35 dBm" : "n/a");
        EXPECT_EQ(v.lowLevel.enabled, r.low);
        EXPECT_EQ(v.lowLevel.text, r.low ? "-16.00 dBm" : "n/a");
    }
}

TEST(SettingsView, MainWindowSwitches)
{
    RegisterImage img;
    img.setPaEnable(0);
    EXPECT_EQ(img.getRegister(2) & 0x10u, 0u);
    EXPECT_EQ(settingsView(img).paOutputStage.caption, "Off");

    img.setTxDataInvert(1);
    EXPECT_NE(img.getRegister(2) & (1u << 29), 0u);
    // The image is still in receive mode: inverting the transmit data leaves the labels alone,
    // while the receive inversion below swaps them.
    EXPECT_EQ(settingsView(img).highLabel, "(=1)");
    img.setRxDataInvert(1);
    EXPECT_EQ(settingsView(img).highLabel, "(=0)");
    EXPECT_EQ(settingsView(img).lowLabel, "(=1)");

    img.setClkOutDivide(5);  // the "10" entry
    EXPECT_EQ(kClkOutDivideTexts[static_cast<size_t>(settingsView(img).clockOut)], "10");
    img.setIfBandwidth(3);
    // Code 3 has no entry in the list, and -1 stands for no selection.
    EXPECT_EQ(settingsView(img).ifBandwidth, -1);
    img.setRxMode(0);
    // Switching the mode leaves the dividers alone, so the displayed channel drops by the 200 kHz
    // receive offset.
    EXPECT_EQ(settingsView(img).channel, "868.09995");
    EXPECT_FALSE(settingsView(img).rxMode);
}

TEST(BiasDialog, ShowsStoresAndCancelRestores)
{
    RegisterImage img;
    const auto before = img.current;
    {
        BiasDialog dlg(img);
        EXPECT_EQ(dlg.view().vcoBias, 6u);
        EXPECT_EQ(dlg.view().vcoBiasText, "3.5 mA");
        EXPECT_EQ(dlg.view().paBias, 2u);
        dlg.selectVcoAdjust(3);
        dlg.moveVcoBias(15);
        // The texts fit (code + 1) x 0.5 mA: 6 gives 3.5 and 15 gives 8.0.
        EXPECT_EQ(dlg.view().vcoBiasText, "8.0 mA");
        dlg.selectLnaBias(2);
        dlg.selectMixerLinearity(1);
        dlg.selectPaBias(0);
        const BiasView v = dlg.view();
        EXPECT_EQ(v.vcoAdjust, 3u);
        EXPECT_EQ(v.lnaBias, 2u);
        EXPECT_EQ(v.mixerLinearity, 1u);
        EXPECT_EQ(v.paBias, 0u);
        dlg.selectLnaBias(3);
        // Code 3 shows as entry 0, not as the 2 chosen earlier.
        EXPECT_EQ(dlg.view().lnaBias, 0u);
        dlg.cancel();
    }
    EXPECT_EQ(img.current, before);

    // A code the list cannot offer, from a whole-word edit, also comes back.
    img.set(fields::lnaBias, 3);
    const auto odd = img.current;
    // The view would show this code as 0, so cancel has to restore the saved word and not what the
    // list displays.
    BiasDialog dlg(img);
    dlg.selectLnaBias(1);
    dlg.cancel();
    EXPECT_EQ(img.current, odd);
}

}  // namespace
