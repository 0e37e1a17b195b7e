// The main window without a board: what it shows, register boxes, rejected
// fields, the PA sliders and the message boxes of the modulation group.

#include "window_fixture.h"

#include <trx5590/modulation.h>
#include <trx5590/synthesizer.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

namespace synthdesk::gui::testing {

using namespace trx5590;

namespace {

using Window = WindowTest;

TEST_F(Window, StartsWithTheStartupImageOnBothSides)
{
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(registerBox(n)->text().toStdString(), window->image().formatRegister(n));
        EXPECT_FALSE(window->registerHighlighted(n));
    }
    EXPECT_EQ(registerBox(0)->text(), "0x7a73f740");
    EXPECT_EQ(text("crystalFrequency"), "11.05920");
    EXPECT_EQ(text("channelFrequency"), "868.29995");
    EXPECT_EQ(text("pfdFrequency"), "11.05920");
    EXPECT_EQ(text("fractionalN"), "16244");
    EXPECT_EQ(text("chargePumpCurrent"), "1.444 mA");
    EXPECT_EQ(text("desiredDeviation"), "50");
    EXPECT_EQ(text("dataRate"), "19");
    EXPECT_EQ(text("actualDeviation"), "49.950");
    EXPECT_EQ(text("highLevelText"), "5.60 dBm");
    EXPECT_EQ(text("lowLevelText"), "n/a");
    EXPECT_EQ(text("connectedLine"), "USB Link Inactive");
    EXPECT_TRUE(find<QRadioButton>("rx")->isChecked());
    EXPECT_EQ(find<QSlider>("highLevel")->value(), 48);
    EXPECT_EQ(find<QComboBox>("muxout")->currentText(), "Digital lock detect");
    EXPECT_EQ(find<QComboBox>("modulationScheme")->count(), 8);
    EXPECT_EQ(find<QComboBox>("demodType")->count(), 4);
    EXPECT_EQ(find<QComboBox>("ifBandwidth")->count(), 3);
    EXPECT_EQ(find<QComboBox>("clockOut")->count(), 16);
    EXPECT_EQ(find<QCheckBox>("pll")->text(), "On");
    EXPECT_TRUE(find<QPushButton>("connectUsb")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("disconnectUsb")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("update0to6")->isDefault());
    EXPECT_EQ(window->windowTitle(), "Synthdesk");
}

TEST_F(Window, RegisterTextIsStoredWithItsNumberAndPaintedUntilUpdate)
{
    typeAndLeave(registerBox(2), "0x12345678");
    EXPECT_EQ(registerBox(2)->text(), "0x12345672");
    EXPECT_EQ(window->image().getRegister(2), 0x12345672u);
    EXPECT_TRUE(window->registerHighlighted(2));
    EXPECT_FALSE(window->registerHighlighted(1));
    // The settings side follows the new word (PA level is bits 9-14 of R2).
    EXPECT_EQ(text("highLevelText"), "3.35 dBm");

    // Decimal text is read too and shown back in hex.
    typeAndLeave(registerBox(5), "1234");
    EXPECT_EQ(registerBox(5)->text(), "0x000004d5");

    clickButton(find<QPushButton>("update2"));
    EXPECT_FALSE(window->registerHighlighted(2));
    EXPECT_TRUE(window->registerHighlighted(5));
}

TEST_F(Window, EnterInARegisterBoxTakesTheTextBeforeUpdate0To6)
{
    QLineEdit *box = registerBox(2);
    box->setFocus(Qt::MouseFocusReason);
    box->selectAll();
    QTest::keyClicks(box, "0x12345678");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(window->image().getRegister(2), 0x12345672u);
    EXPECT_EQ(box->text(), "0x12345672");
    EXPECT_FALSE(window->image().isModified(2));
    EXPECT_FALSE(window->registerHighlighted(2));
}

TEST_F(Window, UpdateWhileDisconnectedClearsTheHighlightSilently)
{
    typeAndLeave(registerBox(3), "0x00000103");
    ASSERT_TRUE(window->registerHighlighted(3));
    clickButton(find<QPushButton>("update3"));
    EXPECT_FALSE(window->registerHighlighted(3));
    EXPECT_FALSE(window->image().isModified(3));
    EXPECT_EQ(text("statusLine"), "");
    EXPECT_EQ(boxes->count(), 0u);
}

TEST_F(Window, BadRegisterTextIsRejectedWithFocusAndSelection)
{
    QLineEdit *box = registerBox(4);
    typeAndLeave(box, "abc", registerBox(5));
    EXPECT_EQ(text("statusLine"), "Invalid register value, please correct");
    EXPECT_EQ(window->image().getRegister(4), 0x00000254u);
    EXPECT_EQ(QApplication::focusWidget(), box);
    EXPECT_EQ(box->selectedText(), "abc");
    EXPECT_FALSE(window->registerHighlighted(4));
}

TEST_F(Window, RejectedFrequencyKeepsTheImageAndReturnsTheFocus)
{
    const auto before = window->image().current;
    QLineEdit *channel = find<QLineEdit>("channelFrequency");
    typeAndLeave(channel, "800", find<QLineEdit>("pfdFrequency"));
    EXPECT_EQ(text("statusLine").toStdString(), kInvalidChannel);
    EXPECT_EQ(QApplication::focusWidget(), channel);
    EXPECT_EQ(channel->selectedText(), "800");
    EXPECT_EQ(window->image().current, before);

    // A valid channel goes through and is shown back from the registers.
    typeAndLeave(channel, "433.92");
    EXPECT_EQ(text("statusLine").toStdString(), kSynthChanged);
    EXPECT_EQ(window->image().getLowBand(), 1u);
    EXPECT_TRUE(window->registerHighlighted(0));
    EXPECT_TRUE(window->registerHighlighted(1));
    EXPECT_TRUE(text("channelFrequency").startsWith("433.9"));
}

TEST_F(Window, ARejectedFieldDoesNotRunTheHandlerOfTheFieldItWasLeftFor)
{
    QLineEdit *dataRate = find<QLineEdit>("dataRate");
    typeAndLeave(dataRate, "100");
    ASSERT_EQ(boxes->count(), 1u);  // the clock-recovery warning
    boxes->clear();

    // The focus was on its way to "Data rate" when it came back: that field
    // was never entered, so it is not left either.
    QLineEdit *channel = find<QLineEdit>("channelFrequency");
    typeAndLeave(channel, "800", dataRate);
    EXPECT_EQ(QApplication::focusWidget(), channel);
    EXPECT_EQ(text("statusLine").toStdString(), kInvalidChannel);
    EXPECT_EQ(boxes->count(), 0u);
}

TEST_F(Window, TxRxButtonsMoveTheSynthesizerBy200kHz)
{
    const uint32_t rxRatio = window->image().getIntN() * 32768 + window->image().getFracN();
    clickButton(find<QRadioButton>("tx"));
    EXPECT_EQ(window->image().getRxMode(), 0u);
    const uint32_t txRatio = window->image().getIntN() * 32768 + window->image().getFracN();
    // 200 kHz at a PFD of 11.0592 MHz is about 593 steps of 1/32768.
    EXPECT_NEAR(double(txRatio) - double(rxRatio), 200000.0 / 11059200.0 * 32768, 1.0);
    EXPECT_EQ(text("statusLine").toStdString(), kSynthChanged);
}

TEST_F(Window, OokWithThePaOnEnablesOnlyTheLowLevel)
{
    auto *scheme = find<QComboBox>("modulationScheme");
    scheme->setCurrentIndex(int(kOok));
    emit scheme->activated(int(kOok));
    auto *high = find<QSlider>("highLevel");
    auto *low = find<QSlider>("lowLevel");
    EXPECT_EQ(window->image().getModScheme(), kOok);
    EXPECT_FALSE(high->isEnabled());
    EXPECT_TRUE(low->isEnabled());
    EXPECT_EQ(text("highLevelText"), "n/a");
    EXPECT_EQ(text("actualDeviation"), "n/a");
    EXPECT_FALSE(find<QLineEdit>("desiredDeviation")->isEnabled());

    // Moving the low level stores it; its text follows.
    low->setValue(63);
    EXPECT_EQ(window->image().getPaLevelLow(), 63u);
    EXPECT_EQ(text("lowLevelText"), "12.35 dBm");

    find<QCheckBox>("paOutputStage")->click();
    EXPECT_EQ(window->image().getPaEnable(), 0u);
    EXPECT_FALSE(high->isEnabled());
    EXPECT_FALSE(low->isEnabled());
    EXPECT_EQ(text("highLevelText"), "n/a");
    EXPECT_EQ(text("lowLevelText"), "n/a");
    EXPECT_EQ(find<QCheckBox>("paOutputStage")->text(), "Off");
    EXPECT_TRUE(window->registerHighlighted(2));
}

TEST_F(Window, LevelLabelsFollowTheReceiveDataPolarity)
{
    EXPECT_EQ(find<QLabel>("highLevelLabel")->text(), "(=1)");
    EXPECT_EQ(find<QLabel>("lowLevelLabel")->text(), "(=0)");
    // Bit 29 of R6 is rxDataInvert.
    typeAndLeave(registerBox(6), "0x2dd00376");
    EXPECT_EQ(find<QLabel>("highLevelLabel")->text(), "(=0)");
    EXPECT_EQ(find<QLabel>("lowLevelLabel")->text(), "(=1)");
}

TEST_F(Window, GaussianSchemesAndAnOffDataRateShowTheirBoxes)
{
    auto *scheme = find<QComboBox>("modulationScheme");
    scheme->setCurrentIndex(int(kGfsk));
    emit scheme->activated(int(kGfsk));
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].text, kGaussianMessage);
    EXPECT_EQ(boxes->requests()[0].title, kGaussianCaption);
    EXPECT_EQ(window->image().getModScheme(), kGfsk);
    EXPECT_EQ(window->image().getDemodType(), kCorrelatorDemod);

    boxes->clear();
    typeAndLeave(find<QLineEdit>("dataRate"), "19.2");
    EXPECT_EQ(boxes->count(), 0u);
    EXPECT_EQ(text("rxClk"), "19.200");
    typeAndLeave(find<QLineEdit>("dataRate"), "100");
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].text, kDataRateWarning);
    EXPECT_EQ(boxes->requests()[0].title, kDataRateCaption);
    EXPECT_EQ(text("rxClk"), "115.200");
}

TEST_F(Window, FeatureControlsStoreTheirFields)
{
    auto *clockOut = find<QComboBox>("clockOut");
    clockOut->setCurrentIndex(5);
    emit clockOut->activated(5);
    EXPECT_EQ(window->image().getClkOutDivide(), 5u);
    EXPECT_EQ(clockOut->currentText(), "10");

    find<QCheckBox>("txDataInvert")->click();
    EXPECT_EQ(window->image().getRegister(2) >> 29 & 1u, 1u);
    EXPECT_EQ(find<QCheckBox>("txDataInvert")->text(), "On");
    EXPECT_EQ(find<QLabel>("highLevelLabel")->text(), "(=1)");

    clickButton(find<QPushButton>("fracNDown"));
    EXPECT_EQ(text("fractionalN"), "16243");
}

}  // namespace
}  // namespace synthdesk::gui::testing
