// The main window without a board: what it shows, register boxes, rejected
// fields, the PA sliders and the message boxes of the modulation group.

#include "window_fixture.h"

#include <trx5590/modulation.h>
#include <trx5590/settings_view.h>
#include <trx5590/synthesizer.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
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
    // No default button: Enter writes nothing unless a write button has the
    // focus. Writing needs the link.
    for (QPushButton *button : window->findChildren<QPushButton *>())
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    EXPECT_FALSE(find<QPushButton>("update0to6")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("update3")->isEnabled());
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
    EXPECT_TRUE(window->registerHighlighted(2));
    EXPECT_TRUE(window->registerHighlighted(5));
}

// Enter commits the field it is pressed in, and nothing more: the focus
// stays, nothing is marked written, and a refused text stays refused.
TEST_F(Window, EnterCommitsOnlyItsField)
{
    QLineEdit *box = registerBox(2);
    typeInto(box, "0x12345678");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(window->image().getRegister(2), 0x12345672u);
    EXPECT_EQ(box->text(), "0x12345672");
    EXPECT_TRUE(window->image().isModified(2));
    EXPECT_TRUE(window->registerHighlighted(2));
    EXPECT_EQ(QApplication::focusWidget(), box);
    EXPECT_EQ(text("highLevelText"), "3.35 dBm");

    QLineEdit *channel = find<QLineEdit>("channelFrequency");
    typeInto(channel, "abc");
    QTest::keyClick(channel, Qt::Key_Enter);
    EXPECT_EQ(text("statusLine").toStdString(), kInvalidChannel);
    QTest::keyClick(channel, Qt::Key_Return);
    EXPECT_EQ(text("statusLine").toStdString(), kInvalidChannel);
    EXPECT_EQ(channel->text(), "abc");
    EXPECT_EQ(QApplication::focusWidget(), channel);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(Window, EscapeDoesNotCloseTheWindow)
{
    for (const char *name : {"desiredDeviation", "register4", "exit"}) {
        SCOPED_TRACE(name);
        QWidget *widget = find<QWidget>(name);
        widget->setFocus(Qt::TabFocusReason);
        QTest::keyClick(widget, Qt::Key_Escape);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->result(), 0);
    }
    // The window's own ways out still work.
    clickButton(find<QPushButton>("exit"));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(Window, UpdateNeedsTheLinkAndKeepsTheHighlightWithoutIt)
{
    typeAndLeave(registerBox(3), "0x00000103");
    ASSERT_TRUE(window->registerHighlighted(3));
    EXPECT_FALSE(find<QPushButton>("update3")->isEnabled());
    window->updateRegister(3);
    EXPECT_TRUE(window->registerHighlighted(3));
    EXPECT_TRUE(window->image().isModified(3));
    EXPECT_EQ(text("statusLine"), "Not connected: register 3 not written");
    EXPECT_EQ(boxes->count(), 0u);
}

TEST_F(Window, BadRegisterTextIsRejectedWithFocusAndSelection)
{
    // Text that is not wholly a number: none at all, hex digits without
    // "0x" (which would read as the decimal 2), a unit after the number.
    for (const char *typed : {"abc", "0002aa05", "0x254 hex"}) {
        SCOPED_TRACE(typed);
        QLineEdit *box = registerBox(4);
        typeAndLeave(box, typed, registerBox(5));
        EXPECT_EQ(text("statusLine"), "Invalid register value, please correct");
        EXPECT_EQ(window->image().getRegister(4), 0x00000254u);
        EXPECT_EQ(QApplication::focusWidget(), box);
        EXPECT_EQ(box->selectedText(), typed);
        EXPECT_FALSE(window->registerHighlighted(4));
        // Left unchanged, the box shows the word again.
        registerBox(5)->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(box->text(), "0x00000254");
        window->showStatus(QString());
    }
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

// The mode and its divide ratio change together: with a channel the
// synthesizer refuses, the mode stays and so does every register word.
TEST_F(Window, ModeSwitchRefusedByTheSynthesizerChangesNothing)
{
    typeAndLeave(find<QLineEdit>("channelFrequency"), "433.92");
    ASSERT_EQ(text("statusLine").toStdString(), kSynthChanged);
    const auto before = window->image().current;
    const QString r0 = registerBox(0)->text();

    QLineEdit *channel = find<QLineEdit>("channelFrequency");
    typeInto(channel, "abc");
    clickButton(find<QRadioButton>("tx"));

    EXPECT_EQ(text("statusLine").toStdString(), kInvalidChannel);
    EXPECT_TRUE(find<QRadioButton>("rx")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("tx")->isChecked());
    EXPECT_EQ(window->image().current, before);
    EXPECT_EQ(registerBox(0)->text(), r0);
    for (int n = 0; n < kRegisterCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(registerBox(n)->text().toStdString(), window->image().formatRegister(n));
    }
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

// A field merely visited changes nothing: no recalculation, no warning, and
// a bandwidth set in the advanced dialog survives a Tab through "Data rate".
TEST_F(Window, AFieldLeftWithoutAChangeChangesNothing)
{
    typeAndLeave(find<QLineEdit>("dataRate"), "100");
    ASSERT_EQ(boxes->count(), 1u);  // the clock-recovery warning
    boxes->clear();
    window->image().setPostDemodBw(123);
    window->refreshRegisterBoxes();
    window->refreshSettingsView();
    const auto before = window->image().current;

    for (const char *name : {"dataRate", "desiredDeviation", "crystalFrequency", "channelFrequency",
                             "pfdFrequency", "register3"}) {
        SCOPED_TRACE(name);
        auto *field = find<QLineEdit>(name);
        field->setFocus(Qt::TabFocusReason);
        find<QWidget>("exit")->setFocus(Qt::TabFocusReason);
    }
    EXPECT_EQ(window->image().current, before);
    EXPECT_EQ(boxes->count(), 0u);
    EXPECT_EQ(text("statusLine"), "");

    // Changed, it recalculates again.
    typeAndLeave(find<QLineEdit>("dataRate"), "19.2");
    EXPECT_NE(window->image().getPostDemodBw(), 123u);
}

// A PFD that does not divide the crystal sends the focus back to the PFD the
// user typed, not to the crystal; the user can still leave it (it shows the
// value in use again) and reach every other field.
TEST_F(Window, ARefusedFieldNeverTrapsTheFocus)
{
    QLineEdit *crystal = find<QLineEdit>("crystalFrequency");
    QLineEdit *pfd = find<QLineEdit>("pfdFrequency");
    typeAndLeave(pfd, "2.5", crystal);
    EXPECT_EQ(text("statusLine").toStdString(), kCrystalNotMultiple);
    EXPECT_EQ(QApplication::focusWidget(), pfd);
    EXPECT_EQ(pfd->selectedText(), "2.5");

    crystal->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), crystal);
    EXPECT_EQ(pfd->text(), "11.05920");
    find<QWidget>("exit")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("exit"));

    // A PFD that divides it goes through.
    typeAndLeave(pfd, "5.5296");
    EXPECT_EQ(text("statusLine").toStdString(), kSynthChanged);
    EXPECT_EQ(window->image().getRDivider(), 2u);

    // The same for a register box: refused, left unchanged, shown again.
    QLineEdit *box = registerBox(4);
    typeAndLeave(box, "xyz", registerBox(5));
    EXPECT_EQ(QApplication::focusWidget(), box);
    registerBox(5)->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), registerBox(5));
    EXPECT_EQ(box->text(), "0x00000254");
}

// A PFD of the crystal divided by 7 shows rounded to five decimals; the
// channel and the mode can still be changed afterwards.
TEST_F(Window, ARoundedPfdDoesNotBlockLaterChanges)
{
    typeAndLeave(find<QLineEdit>("crystalFrequency"), "33.1776");
    ASSERT_EQ(text("statusLine").toStdString(), kSynthChanged);
    typeAndLeave(find<QLineEdit>("pfdFrequency"), "4.739657142857");
    ASSERT_EQ(text("statusLine").toStdString(), kSynthChanged);
    EXPECT_EQ(text("pfdFrequency"), "4.73966");
    EXPECT_EQ(window->image().getRDivider(), 7u);

    window->showStatus(QString());
    typeAndLeave(find<QLineEdit>("channelFrequency"), "869.5");
    EXPECT_EQ(text("statusLine").toStdString(), kSynthChanged);
    EXPECT_NEAR(channelHz(window->image()), 869500000.0, window->image().pfdHz() / 32768);
    window->showStatus(QString());
    clickButton(find<QRadioButton>("tx"));
    EXPECT_EQ(text("statusLine").toStdString(), kSynthChanged);
    EXPECT_EQ(window->image().getRxMode(), 0u);
    EXPECT_EQ(window->image().getRDivider(), 7u);
    EXPECT_EQ(text("pfdFrequency"), "4.73966");
}

// The window manager keeps the window as large as its controls need; forced
// smaller, the controls scroll instead of being cut off.
TEST_F(Window, TheWindowNeverCutsItsControlsOff)
{
    auto *content = find<QWidget>("content");
    EXPECT_GE(window->minimumWidth(), content->minimumSizeHint().width());
    EXPECT_GE(window->minimumHeight(), content->minimumSizeHint().height());
    window->resize(1, 1);
    EXPECT_EQ(window->size(), window->minimumSize());

    window->setMinimumSize(0, 0);
    window->resize(300, 200);
    QApplication::processEvents();
    EXPECT_GE(content->width(), content->minimumSizeHint().width());
    EXPECT_GE(content->height(), content->minimumSizeHint().height());
    auto *scroll = find<QScrollArea>("scroll");
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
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

// A typed crystal that does not divide by the PFD keeps its refusal and
// offers the PFD that crystal gives with the current divider: Yes sets both
// in one step, No leaves the refusal as it was.
TEST_F(Window, ACrystalThatMissesThePfdOffersAMatchingPfd)
{
    typeAndLeave(find<QLineEdit>("channelFrequency"), "433.92");
    typeAndLeave(find<QLineEdit>("pfdFrequency"), "2.7648");
    ASSERT_EQ(window->image().getRDivider(), 4u);
    boxes->clear();

    QLineEdit *crystal = find<QLineEdit>("crystalFrequency");
    boxes->script(platform::MessageAnswer::Yes);
    typeAndLeave(crystal, "10");
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->requests()[0].title, kCrystalPfdCaption);
    EXPECT_EQ(boxes->requests()[0].buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(boxes->requests()[0].text, crystalPfdQuestion({10000000.0, 2500000.0, 4}));
    EXPECT_EQ(text("statusLine").toStdString(), kSynthChanged);
    EXPECT_EQ(window->image().xtalHz, 10000000.0);
    EXPECT_EQ(window->image().getRDivider(), 4u);
    EXPECT_EQ(text("crystalFrequency"), "10.00000");
    EXPECT_EQ(text("pfdFrequency"), "2.50000");
    EXPECT_EQ(window->image().getAfcScaling(), 839u);  // round(8388608000 / 10 MHz)
    EXPECT_NE(QApplication::focusWidget(), crystal);

    const auto before = window->image().current;
    boxes->clear();
    boxes->script(platform::MessageAnswer::No);
    typeAndLeave(crystal, "11.0592");
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(text("statusLine").toStdString(), kCrystalNotMultiple);
    EXPECT_EQ(QApplication::focusWidget(), crystal);
    EXPECT_EQ(crystal->selectedText(), "11.0592");
    EXPECT_EQ(window->image().current, before);
    EXPECT_EQ(window->image().xtalHz, 10000000.0);

    // No PFD fits 1 MHz in this band: the refusal alone.
    boxes->clear();
    typeAndLeave(crystal, "1");
    EXPECT_EQ(boxes->count(), 0u);
    EXPECT_EQ(text("statusLine").toStdString(), kCrystalNotMultiple);
}

// A rate or deviation the registers cannot hold is refused like any other
// field, naming the range that works; no warning box, nothing stored.
TEST_F(Window, RatesAndDeviationsOutsideTheRegistersAreRefused)
{
    const std::string rate =
        "Data rate must be from 1.353 to 691.200 kbps with this crystal and demodulator type";
    const std::string deviation =
        "Desired deviation must be from 2.363 to 345.262 kHz with this crystal and PFD";
    const struct {
        const char *field, *typed;
        std::string status;
    } rows[] = {
        {"dataRate", "0", rate},
        {"dataRate", "-5", rate},
        {"dataRate", "1e-9", rate},
        {"dataRate", "1", rate},
        {"dataRate", "abc", rate},
        {"dataRate", "700", rate},
        {"desiredDeviation", "1e9", deviation},
        {"desiredDeviation", "-25", deviation},
        {"desiredDeviation", "0", deviation},
        {"desiredDeviation", "2", deviation},
    };
    const auto before = window->image().current;
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.field) + " " + r.typed);
        QLineEdit *field = find<QLineEdit>(r.field);
        typeAndLeave(field, r.typed);
        EXPECT_EQ(text("statusLine").toStdString(), r.status);
        // Longer than the line: its start shows, and all of it on hovering.
        EXPECT_EQ(find<QLineEdit>("statusLine")->cursorPosition(), 0);
        EXPECT_EQ(find<QLineEdit>("statusLine")->toolTip().toStdString(), r.status);
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->selectedText(), r.typed);
        EXPECT_EQ(window->image().current, before);
        EXPECT_EQ(boxes->count(), 0u);
        EXPECT_EQ(text("rxClk"), "19.200");
        EXPECT_EQ(text("actualDeviation"), "49.950");
        find<QWidget>("exit")->setFocus(Qt::TabFocusReason);
    }
    // The bounds themselves go through.
    typeAndLeave(find<QLineEdit>("dataRate"), "1.353");
    EXPECT_EQ(window->image().getCdrClkDivide(), 255u);
    typeAndLeave(find<QLineEdit>("desiredDeviation"), "345.262");
    EXPECT_EQ(window->image().getTxDeviation(), 511u);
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
