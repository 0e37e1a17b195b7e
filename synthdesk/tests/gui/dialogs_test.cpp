// The dialogs opened from the main window: charge pump, bias, advanced
// demodulator and About. Each applies its edits at once and Cancel puts the
// image back as it was when the dialog opened.

#include "about_box.h"
#include "advanced_demod_dialog.h"
#include "bias_dialog.h"
#include "charge_pump_dialog.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace synthdesk::gui::testing {

using namespace trx5590;
using platform::qt::AboutDialog;

namespace {

using Dialogs = WindowTest;

// Types into the field, as the user does, and leaves it.
void leave(QLineEdit *field, const QString &typed, QWidget *next)
{
    // Typing alone only changes the text; a QLineEdit reports its editing as finished when the
    // focus leaves it or Enter is pressed.
    typeInto(field, typed);
    next->setFocus(Qt::TabFocusReason);
}

TEST_F(Dialogs, ChargePumpUpDownStaysWithin0To3AndCancelRestores)
{
    const auto before = window->image().current;
    withDialog<ChargePumpDialog>(find<QWidget>("chargePumpChange"), [&](ChargePumpDialog &d) {
        auto *current = d.findChild<QLineEdit *>("cpCurrent");
        auto *up = d.findChild<QToolButton *>("up");
        auto *down = d.findChild<QToolButton *>("down");
        EXPECT_EQ(current->text(), "1.444 mA");
        EXPECT_EQ(d.findChild<QLineEdit *>("rset")->text(), "3600");
        // The dialog opens at code 2, so four clicks lead to codes 1, 0, 0 and 0: the last two
        // show that the value stops at the bottom and does not wrap round to 3.
        const char *expected[] = {"0.867 mA", "0.289 mA", "0.289 mA", "0.289 mA"};
        for (const char *text : expected) {
            down->click();
            EXPECT_EQ(current->text(), text);
        }
        EXPECT_EQ(window->image().getCpCurrent(), 0u);
        // Three steps lead from 0 to 3; the other two must have no effect.
        for (int i = 0; i < 5; ++i)
            up->click();
        EXPECT_EQ(current->text(), "2.022 mA");
        EXPECT_EQ(window->image().getCpCurrent(), 3u);

        // A set resistor that does not read as a number is refused silently.
        auto *rset = d.findChild<QLineEdit *>("rset");
        // The focus is sent to the dialog's first button, but the refusal brings it back to the
        // field with the text selected, ready to be typed over. The value in use stays 3600.
        leave(rset, "abc", d.findChild<QDialogButtonBox *>()->buttons().first());
        EXPECT_EQ(QApplication::focusWidget(), rset);
        EXPECT_EQ(rset->selectedText(), "abc");
        EXPECT_EQ(window->image().RsetOhms, 3600.0);
        leave(rset, "7200", d.findChild<QDialogButtonBox *>()->buttons().first());
        EXPECT_EQ(window->image().RsetOhms, 7200.0);
        // The current is inversely proportional to the resistor: at code 3, doubling 3600 to 7200
        // halves 2.022 mA to 1.011 mA.
        EXPECT_EQ(current->text(), "1.011 mA");
        d.reject();
    });
    EXPECT_EQ(window->image().current, before);
    // The resistor is kept apart from the register words, so comparing those does not cover it and
    // its return is checked by itself.
    EXPECT_EQ(window->image().RsetOhms, 3600.0);
    EXPECT_EQ(text("chargePumpCurrent"), "1.444 mA");
    EXPECT_EQ(boxes->count(), 0u);
}

TEST_F(Dialogs, ChargePumpOkKeepsTheNewCodeAndPaintsR1)
{
    withDialog<ChargePumpDialog>(find<QWidget>("chargePumpChange"), [&](ChargePumpDialog &d) {
        // One step from code 2 to code 3; the resistor is untouched, so the main window must show
        // 2.022 mA afterwards.
        d.findChild<QToolButton *>("up")->click();
        d.accept();
    });
    EXPECT_EQ(window->image().getCpCurrent(), 3u);
    EXPECT_EQ(text("chargePumpCurrent"), "2.022 mA");
    EXPECT_TRUE(window->registerHighlighted(1));
}

TEST_F(Dialogs, EnterInRsetTakesTheTypedValueBeforeOk)
{
    withDialog<ChargePumpDialog>(find<QWidget>("chargePumpChange"), [&](ChargePumpDialog &d) {
        auto *rset = d.findChild<QLineEdit *>("rset");
        typeInto(rset, "5000");
        // Enter closes the dialog while the focus is still in the field, so the typed value has to
        // be taken before the dialog goes, without the field being left first.
        QTest::keyClick(rset, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(window->image().RsetOhms, 5000.0);
    // The code is still 2, so the current is 1.444 mA x 3600 / 5000 = 1.040 mA.
    EXPECT_EQ(text("chargePumpCurrent"), "1.040 mA");
}

// Enter on a refused set resistor does not close the dialog over the
// refusal; leaving the field without correcting it shows the value in use.
TEST_F(Dialogs, RefusedRsetKeepsTheDialogOpenUntilCorrectedOrLeft)
{
    withDialog<ChargePumpDialog>(find<QWidget>("chargePumpChange"), [&](ChargePumpDialog &d) {
        auto *rset = d.findChild<QLineEdit *>("rset");
        // The last two characters are letters. The text begins with digits, so a conversion that
        // stopped at the first wrong character would accept it as 36.
        typeInto(rset, "36oo");
        QTest::keyClick(rset, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(QApplication::focusWidget(), rset);
        EXPECT_EQ(rset->selectedText(), "36oo");
        // The same text again: a refusal must not wear off at the second Enter and let the dialog
        // close.
        QTest::keyClick(rset, Qt::Key_Return);  // still refused
        EXPECT_TRUE(d.isVisible());

        QWidget *ok = d.findChild<QDialogButtonBox *>()->buttons().first();
        // This text has already been refused by Enter, so leaving the field does not pull the
        // focus back as the first refusal in the up-down test does. The focus moves on and the
        // field returns to 3600.
        ok->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(QApplication::focusWidget(), ok);
        EXPECT_EQ(rset->text(), "3600");
        d.accept();
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(window->image().RsetOhms, 3600.0);
}

TEST_F(Dialogs, BiasControlsStoreTheirFieldsAndCancelRestoresThem)
{
    const auto before = window->image().current;
    withDialog<BiasDialog>(find<QWidget>("biasSettings"), [&](BiasDialog &d) {
        auto *slider = d.findChild<QSlider *>("vcoBias");
        auto *sliderText = d.findChild<QLineEdit *>("vcoBiasText");
        // The text is 0.5 mA plus 0.5 mA for each slider position: position 6 gives 3.5 mA and
        // position 15 gives 8.0 mA.
        EXPECT_EQ(slider->value(), 6);
        EXPECT_EQ(sliderText->text(), "3.5 mA");
        // setValue emits valueChanged by itself, so the slider needs no extra signal, unlike the
        // lists below.
        slider->setValue(15);
        EXPECT_EQ(sliderText->text(), "8.0 mA");
        EXPECT_EQ(window->image().getVcoBias(), 15u);
        const struct {
            const char *name;
            int position;
        } lists[] = {{"vcoAdjust", 3}, {"lnaBias", 2}, {"mixerLinearity", 1}, {"paBias", 0}};
        for (const auto &row : lists) {
            SCOPED_TRACE(row.name);
            auto *list = d.findChild<QComboBox *>(row.name);
            ASSERT_NE(list, nullptr);
            // setCurrentIndex does not emit activated, which Qt keeps for choices made by the
            // user, so the test emits it to act as one.
            list->setCurrentIndex(row.position);
            emit list->activated(row.position);
        }
        // Read only after all four lists were set, so a list that overwrote a neighbour's bits
        // would be noticed. The position in each list is the code stored.
        EXPECT_EQ(window->image().getVcoAdjust(), 3u);
        EXPECT_EQ(window->image().getLnaBias(), 2u);
        EXPECT_EQ(window->image().getMixerLinearity(), 1u);
        EXPECT_EQ(window->image().getPaBias(), 0u);
        d.reject();
    });
    EXPECT_EQ(window->image().current, before);
    // Cancel must take back the highlights along with the words; none may remain, whichever
    // registers the edits touched.
    for (int n = 0; n < kRegisterCount; ++n)
        EXPECT_FALSE(window->registerHighlighted(n)) << n;
}

TEST_F(Dialogs, BiasOkKeepsTheChanges)
{
    withDialog<BiasDialog>(find<QWidget>("biasSettings"), [&](BiasDialog &d) {
        // The lowest position is not zero current: code 0 still stands for 0.5 mA.
        d.findChild<QSlider *>("vcoBias")->setValue(0);
        EXPECT_EQ(d.findChild<QLineEdit *>("vcoBiasText")->text(), "0.5 mA");
        d.accept();
    });
    EXPECT_EQ(window->image().getVcoBias(), 0u);
    EXPECT_TRUE(window->registerHighlighted(1));
    // The register box in the main window has to follow an edit made in the dialog, not just the
    // image behind it.
    EXPECT_EQ(registerBox(1)->text().toStdString(), window->image().formatRegister(1));
}

TEST_F(Dialogs, AdvancedDemodulatorEditsAndCancelRestoresR4R6R11)
{
    const auto before = window->image().current;
    withDialog<AdvancedDemodDialog>(find<QWidget>("advancedDemod"), [&](AdvancedDemodDialog &d) {
        auto *desired = d.findChild<QLineEdit *>("desiredBw");
        auto *actual = d.findChild<QLineEdit *>("actualBw");
        auto *delay = d.findChild<QLineEdit *>("lockDelay");
        auto *lockMode = d.findChild<QComboBox *>("lockMode");
        auto *discriminator = d.findChild<QLineEdit *>("discriminatorBw");
        auto *afc = d.findChild<QCheckBox *>("afc");
        QWidget *away = d.findChild<QDialogButtonBox *>()->buttons().first();
        EXPECT_EQ(d.findChild<QLineEdit *>("cdrDivider")->text(), "18");
        // section takes the part before the first space, the number without its unit: at first the
        // desired bandwidth is the actual one.
        EXPECT_EQ(desired->text(), actual->text().section(' ', 0, 0));
        // In the starting lock mode the delay has no meaning, so its field is disabled and shows
        // n/a; choosing mode 6 below enables it.
        EXPECT_FALSE(delay->isEnabled());
        EXPECT_EQ(delay->text(), "n/a");
        EXPECT_TRUE(afc->isEnabled());
        EXPECT_EQ(afc->text(), "Off");

        leave(desired, "10", away);
        // The field is not rewritten to what the code gives: by the formula below, code 6 is about
        // 10.3 kHz.
        EXPECT_EQ(desired->text(), "10");  // kept as typed
        // round(10 kHz x 2048 x pi / the 11.0592 MHz demodulator clock) = round(5.82)
        EXPECT_EQ(window->image().getPostDemodBw(), 6u);

        // As with the bias lists, the index is set first and the user's choice signalled after it.
        lockMode->setCurrentIndex(6);
        emit lockMode->activated(6);
        EXPECT_TRUE(delay->isEnabled());
        leave(delay, "200", away);
        EXPECT_EQ(window->image().getDemodLockDelay(), 200u);
        // Editing the delay must leave the chosen lock mode as it is.
        EXPECT_EQ(lockMode->currentIndex(), 6);

        leave(discriminator, "100", away);
        EXPECT_EQ(window->image().getDiscriminatorBw(), 100u);
        leave(discriminator, "xyz", away);  // not a number: unchanged
        EXPECT_EQ(window->image().getDiscriminatorBw(), 100u);
        // The rejected text is replaced by the value in use as soon as the field is left.
        EXPECT_EQ(discriminator->text(), "100");

        afc->click();
        EXPECT_EQ(window->image().getAfcEnable(), 1u);
        EXPECT_EQ(afc->text(), "On");
        d.reject();
    });
    // One comparison covers the edits made above, whichever registers hold them.
    EXPECT_EQ(window->image().current, before);
}

TEST_F(Dialogs, AdvancedDemodulatorOkKeepsTheChanges)
{
    withDialog<AdvancedDemodDialog>(find<QWidget>("advancedDemod"), [&](AdvancedDemodDialog &d) {
        d.findChild<QCheckBox *>("afc")->click();
        d.accept();
    });
    EXPECT_EQ(window->image().getAfcEnable(), 1u);
    // The AFC switch is bit 20 of register 11, so that is the register highlighted.
    EXPECT_TRUE(window->registerHighlighted(11));
}

TEST_F(Dialogs, AboutBoxIsOfferedFromTheWindow)
{
    // Filled inside the callback and checked after the dialog has closed, so no widget of it is
    // touched later.
    QString title, about;
    QImage picture;
    withDialog<AboutDialog>(find<QWidget>("about"), [&](AboutDialog &d) {
        title = d.windowTitle();
        about = d.findChild<QLabel *>("aboutText")->text();
        // The picture's label is not looked up by name: a label counts if it has a pixmap, and the
        // last such label wins.
        for (QLabel *l : d.findChildren<QLabel *>())
            if (!l->pixmap().isNull())
                picture = l->pixmap().toImage();
        d.accept();
    });
    EXPECT_EQ(title, "About Synthdesk");
    // TRX_VERSION is joined to the text before it at compile time, so it has to be a string
    // literal.
    EXPECT_NE(about.indexOf("Version " TRX_VERSION), -1) << about.toStdString();
    EXPECT_NE(about.indexOf("Copyright (c) 2026 The TRX5590 evaluation suite authors"), -1);
    EXPECT_NE(about.indexOf("MIT License"), -1);
    // The icon drawn from the program's SVG: a rounded face, clear corners.
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 8).alpha(), 255);
    EXPECT_FALSE(window->windowIcon().isNull());
}

// Every field and slider says what it takes: its range and unit, and for a
// register box the fields the word holds. The main window and each dialog.
TEST_F(Dialogs, EveryFieldHasAToolTip)
{
    // findChildren searches all levels below the owner, so fields inside nested groups are checked
    // too. EXPECT lets the loop go on, and one run names each field without a tip.
    const auto checkAll = [](QWidget *owner) {
        for (QLineEdit *edit : owner->findChildren<QLineEdit *>())
            EXPECT_FALSE(edit->toolTip().isEmpty()) << edit->objectName().toStdString();
        for (QSlider *slider : owner->findChildren<QSlider *>())
            EXPECT_FALSE(slider->toolTip().isEmpty()) << slider->objectName().toStdString();
    };
    // The main window is checked first, with no dialog open; each dialog is then checked while it
    // is shown.
    checkAll(window.get());
    withDialog<ChargePumpDialog>(find<QWidget>("chargePumpChange"),
                                 [&](ChargePumpDialog &d) { checkAll(&d); });
    withDialog<BiasDialog>(find<QWidget>("biasSettings"), [&](BiasDialog &d) { checkAll(&d); });
    withDialog<AdvancedDemodDialog>(find<QWidget>("advancedDemod"),
                                    [&](AdvancedDemodDialog &d) { checkAll(&d); });

    // Each row looks for a fragment, so the rest of a tip may change freely. In the last row,
    // codes 0 to 63 span 28.35 dB, which is 0.45 dB for each step.
    const struct {
        const char *field, *says;
    } rows[] = {
        {"crystalFrequency", "in MHz: at most 40"},
        {"channelFrequency", "above 866 and below 940, or above 433 and below 470"},
        {"pfdFrequency", "at least 2.35 for 866-940 MHz, 1.2 for 433-470 MHz"},
        {"desiredDeviation", "in kHz: 2.363 to 345.262 with this crystal and PFD"},
        {"dataRate", "in kbps: 1.353 to 691.200 with this crystal and demodulator type"},
        {"register1", "reference divider R (bits 4-6)"},
        {"register5", "sync word"},
        {"register13", "No named fields"},
        {"highLevel", "code 0 to 63 (-16.00 to 12.35 dBm)"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.field);
        EXPECT_NE(find<QWidget>(r.field)->toolTip().indexOf(QString::fromUtf8(r.says)), -1)
            << find<QWidget>(r.field)->toolTip().toStdString();
    }

    // The ranges follow the demodulator: the ASK/OOK one halves the clock.
    auto *scheme = find<QComboBox>("modulationScheme");
    // Half the clock means half of both limits: 1.353 to 691.200 becomes 0.677 to 345.600. The tip
    // has to be rebuilt when the scheme changes, not only when the window is created.
    scheme->setCurrentIndex(int(kOok));
    emit scheme->activated(int(kOok));
    EXPECT_NE(find<QWidget>("dataRate")->toolTip().indexOf("0.677 to 345.600"), -1)
        << find<QWidget>("dataRate")->toolTip().toStdString();
}

}  // namespace
}  // namespace synthdesk::gui::testing
