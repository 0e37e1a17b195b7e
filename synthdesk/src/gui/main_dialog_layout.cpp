// Construction of the main window's widgets. The layout groups the controls
// as a radio engineer looks for them: link, mode and PLL, features and
// power-down switches, modulation and PA, then the raw registers.

#include "field_watch.h"
#include "main_dialog.h"
#include "qt_text.h"

#include <synthdesk/window_text.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>

namespace synthdesk::gui {

using namespace trx5590;

namespace {

// The width is a minimum of `chars` zeros in the edit's own font plus 16 pixels for frame and
// margins: with an 8-pixel digit, the default 10 gives 96. Layouts may still stretch the edit. The
// font is measured once, here, so a later font change does not adjust the minimum.
QLineEdit *makeEdit(QWidget *parent, const char *name, int chars = 10)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    const QFontMetrics metrics(edit->font());
    edit->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('0')) * chars + 16);
    return edit;
}

// Shows a value that code sets with setText but the user cannot edit. NoFocus also takes it out of
// the Tab chain and out of click focus, so keyboard travel stops only at controls that accept
// input.
QLineEdit *makeReadOnly(QWidget *parent, const char *name, int chars = 10)
{
    QLineEdit *edit = makeEdit(parent, name, chars);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    return edit;
}

// QPushButtons in a QDialog are auto-default unless told otherwise, so a push button added to this
// window should be made here to keep the key handling described below.
QPushButton *makeButton(QWidget *parent, const QString &text, const char *name)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // The window has no default button, and no button may become one when
    // it has the focus: the window's key handling presses only the focused
    // button, so no key writes to the chip unless a write button has the
    // focus.
    button->setAutoDefault(false);
    return button;
}

// The name of the setting stands in the form row's label, leaving the box's own text free to show
// the state. "Off" matches the unchecked state a new QCheckBox has; whoever changes the state must
// change the text too.
QCheckBox *makeCheck(QWidget *parent, const char *name)
{
    auto *check = new QCheckBox(QStringLiteral("Off"), parent);
    check->setObjectName(QString::fromLatin1(name));
    return check;
}

QComboBox *makeList(QWidget *parent, const char *name)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    // The lists are created empty and get their entries later, so the width has to follow the
    // contents whenever they change.
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return list;
}

QSlider *makeLevelSlider(QWidget *parent, const char *name)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    // The slider position has the range of a six-bit level code, 0 to 63. A tick every 8 codes is
    // 3.6 dB at the 0.45 dB per code given in the tool tips.
    slider->setRange(0, 63);
    slider->setTickInterval(8);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setMinimumWidth(160);
    return slider;
}

// A field with its unit after it, as one form row.
QWidget *withUnit(QWidget *field, const QString &unit)
{
    // The field's current parent is read before the field moves, so the new box takes its place
    // there. Call this before the window is shown: setParent hides a widget that is already
    // visible.
    auto *box = new QWidget(field->parentWidget());
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    field->setParent(box);
    row->addWidget(field, 1);
    row->addWidget(new QLabel(unit, box));
    return box;
}

}  // namespace

// Builds the widget tree and fills the control pointers, which are null until the matching build
// function has run. Wiring, filling lists and refreshing must therefore come after this. The
// groups start as children of the dialog; attaching the layouts to content_ moves them under it.
void MainDialog::buildWindow()
{
    setWindowTitle(QStringLiteral("Synthdesk"));
    setObjectName(QStringLiteral("synthdesk"));

    auto *columns = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(buildModeGroup());
    left->addWidget(buildPllGroup());
    left->addWidget(buildFeaturesGroup());
    left->addWidget(buildPowerDownGroup());
    // The stretch takes the spare height, so the groups stay packed at the top instead of
    // spreading out beside the taller register column.
    left->addStretch(1);
    auto *middle = new QVBoxLayout;
    middle->addWidget(buildModulationGroup());
    middle->addWidget(buildPaGroup());
    middle->addStretch(1);
    columns->addLayout(left);
    columns->addLayout(middle);
    columns->addWidget(buildRegisterGroup());

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    auto *top = new QVBoxLayout(content_);
    top->addWidget(buildLinkRow());
    top->addLayout(columns, 1);
    top->addWidget(buildBottomRow());

    // The window manager keeps the window at least as large as its content;
    // where it cannot (a small screen, an X server without one), the content
    // scrolls instead of being cut off.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    // A frame would use up a few pixels around the content, and a window sized exactly to the
    // content would then show scroll bars.
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content grow with the window; otherwise it would keep its own size and the stretch
    // factors in its layouts would have no effect.
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of content_ here; the member is only a plain pointer to it.
    scroll->setWidget(content_);
    auto *outer = new QVBoxLayout(this);
    // With no margins the dialog's area equals the scroll area's, which lets showEvent use the
    // content's sizes directly as window sizes.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

void MainDialog::showEvent(QShowEvent *event)
{
    // Only once the controls are shown do their layouts report the sizes of
    // their filled contents.
    if (!fitted_) {
        // Set on the first show only, so hiding and showing the window again keeps the size the
        // user gave it.
        fitted_ = true;
        // Recalculates the layout now instead of waiting for the queued layout request, so the two
        // size hints below are current.
        content_->layout()->activate();
        // The sizes come from content_, not from the dialog: a scroll area reports a small minimum
        // and a capped preferred size, since it can scroll whatever does not fit.
        setMinimumSize(content_->minimumSizeHint());
        resize(content_->sizeHint());
    }
    // Runs after the resize because the base class positions a dialog that has not been moved yet,
    // and that depends on its size.
    QDialog::showEvent(event);
}

QWidget *MainDialog::buildLinkRow()
{
    auto *box = new QWidget(this);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Connected:"), box));
    connectedLine_ = makeReadOnly(box, "connectedLine", 50);
    connectedLine_->setToolTip(
        QStringLiteral("The board the link is open to and its firmware versions"));
    row->addWidget(connectedLine_, 1);
    connectButton_ = makeButton(box, QStringLiteral("Connect USB"), "connectUsb");
    disconnectButton_ = makeButton(box, QStringLiteral("Disconnect USB"), "disconnectUsb");
    row->addWidget(connectButton_);
    row->addWidget(disconnectButton_);
    return box;
}

QWidget *MainDialog::buildModeGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Mode"), this);
    auto *row = new QHBoxLayout(group);
    txButton_ = new QRadioButton(QStringLiteral("Tx"), group);
    rxButton_ = new QRadioButton(QStringLiteral("Rx"), group);
    txButton_->setObjectName(QStringLiteral("tx"));
    rxButton_->setObjectName(QStringLiteral("rx"));
    modeGroup_ = new QButtonGroup(group);
    // Explicit ids, 0 for Tx and 1 for Rx; without them QButtonGroup would hand out negative ones
    // starting at -2. Neither button is checked here, so the mode has to be set from the register
    // image.
    modeGroup_->addButton(txButton_, 0);
    modeGroup_->addButton(rxButton_, 1);
    row->addWidget(txButton_);
    row->addWidget(rxButton_);
    row->addStretch(1);
    return group;
}

QWidget *MainDialog::buildPllGroup()
{
    auto *group = new QGroupBox(QStringLiteral("PLL Options"), this);
    auto *form = new QFormLayout(group);
    // No validator is set on these three edits, so they accept any text and the tool tips only
    // state the limits. Example: a 915 MHz channel needs a PFD of at least 915 / 255, about 3.59
    // MHz, so a 10 MHz crystal may be divided by 2 (5 MHz) but not by 3 (3.33 MHz).
    crystalEdit_ = makeEdit(group, "crystalFrequency");
    channelEdit_ = makeEdit(group, "channelFrequency");
    pfdEdit_ = makeEdit(group, "pfdFrequency");
    crystalEdit_->setToolTip(QStringLiteral("Crystal frequency in MHz: at most 40, and a whole "
                                            "multiple (1 to 7) of the PFD frequency"));
    channelEdit_->setToolTip(
        QStringLiteral("RF channel frequency in MHz: above 866 and below 940, or above 433 and "
                       "below 470 (in Rx the synthesizer runs 0.2 MHz below it)"));
    pfdEdit_->setToolTip(QStringLiteral(
        "PFD frequency in MHz: the crystal divided by 1 to 7; at least 2.35 for 866-940 MHz, 1.2 "
        "for 433-470 MHz, and at least the channel divided by 255"));
    form->addRow(QStringLiteral("Crystal frequency"),
                 withUnit(crystalEdit_, QStringLiteral("MHz")));
    form->addRow(QStringLiteral("RF Channel frequency"),
                 withUnit(channelEdit_, QStringLiteral("MHz")));
    form->addRow(QStringLiteral("PFD Frequency"), withUnit(pfdEdit_, QStringLiteral("MHz")));

    auto *fracBox = new QWidget(group);
    auto *fracRow = new QHBoxLayout(fracBox);
    fracRow->setContentsMargins(0, 0, 0, 0);
    // Bits 4-18 are 15 bits, hence 32768 steps. One step moves the synthesizer by PFD / 32768,
    // about 122 Hz at a 4 MHz PFD.
    fracNEdit_ = makeReadOnly(fracBox, "fractionalN", 6);
    fracNEdit_->setToolTip(QStringLiteral(
        "Fractional part of the divide ratio, 0 to 32767 in steps of 1/32768 (R0 bits 4-18); + "
        "and - step it by one"));
    fracNUp_ = makeButton(fracBox, QStringLiteral("+"), "fracNUp");
    fracNDown_ = makeButton(fracBox, QStringLiteral("-"), "fracNDown");
    // A one-character button would otherwise take the style's much wider default width and squeeze
    // the number beside it.
    for (QPushButton *b : {fracNUp_, fracNDown_})
        b->setFixedWidth(28);
    fracRow->addWidget(fracNEdit_, 1);
    fracRow->addWidget(fracNUp_);
    fracRow->addWidget(fracNDown_);
    form->addRow(QStringLiteral("Fractional N"), fracBox);

    auto *cpBox = new QWidget(group);
    auto *cpRow = new QHBoxLayout(cpBox);
    cpRow->setContentsMargins(0, 0, 0, 0);
    // Example with an Rset of 3600 ohms: code 0 gives 1039.896 / 3600 = 0.289 mA, and code 3 gives
    // seven times that, 2.022 mA.
    cpCurrentEdit_ = makeReadOnly(cpBox, "chargePumpCurrent", 9);
    cpCurrentEdit_->setToolTip(QStringLiteral(
        "Charge pump current in mA: (2 x code + 1) x 1039.896 / Rset, code 0 to 3 (R1 bits "
        "14-15); Change... sets the code and Rset"));
    cpChangeButton_ = makeButton(cpBox, QStringLiteral("Change..."), "chargePumpChange");
    cpRow->addWidget(cpCurrentEdit_, 1);
    cpRow->addWidget(cpChangeButton_);
    form->addRow(QStringLiteral("Charge pump current"), cpBox);
    return group;
}

QWidget *MainDialog::buildFeaturesGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Features"), this);
    auto *form = new QFormLayout(group);
    xtalOscCheck_ = makeCheck(group, "crystalOscillator");
    // Both lists have no entries yet, so their current index is -1 until they are filled.
    muxoutList_ = makeList(group, "muxout");
    clkOutList_ = makeList(group, "clockOut");
    txInvertCheck_ = makeCheck(group, "txDataInvert");
    form->addRow(QStringLiteral("Crystal Oscillator"), xtalOscCheck_);
    form->addRow(QStringLiteral("MUXOUT"), muxoutList_);
    form->addRow(QStringLiteral("Clock Out Frequency"), clkOutList_);
    form->addRow(QStringLiteral("Tx Data Invert"), txInvertCheck_);
    return group;
}

QWidget *MainDialog::buildPowerDownGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Powerdown/Bias Currents"), this);
    auto *form = new QFormLayout(group);
    pllCheck_ = makeCheck(group, "pll");
    paCheck_ = makeCheck(group, "paOutputStage");
    muteCheck_ = makeCheck(group, "mutePaUntilLock");
    biasButton_ = makeButton(group, QStringLiteral("VCO/LNA/Mixer..."), "biasSettings");
    form->addRow(QStringLiteral("PLL"), pllCheck_);
    form->addRow(QStringLiteral("PA Output Stage"), paCheck_);
    form->addRow(QStringLiteral("Mute PA Until Lock"), muteCheck_);
    // The empty label keeps the button in the field column under the check boxes; addRow with the
    // button alone would span both columns.
    form->addRow(QString(), biasButton_);
    return group;
}

QWidget *MainDialog::buildModulationGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Modulation"), this);
    auto *form = new QFormLayout(group);
    modSchemeList_ = makeList(group, "modulationScheme");
    deviationEdit_ = makeEdit(group, "desiredDeviation", 8);
    // Desired and actual deviation can differ because the register holds whole steps. At a 4 MHz
    // PFD a step is 244.14 Hz, so 20 kHz falls between 81 steps (19.78 kHz) and 82 steps (20.02
    // kHz).
    actualDeviationEdit_ = makeReadOnly(group, "actualDeviation", 8);
    dataRateEdit_ = makeEdit(group, "dataRate", 8);
    // Example with a 5 MHz demodulator clock and 9.6 kbps: the target is 7.2 kHz and a step is
    // about 777 Hz, so code 9 gives 6.99 kHz and code 10 gives 7.77 kHz.
    demodBwEdit_ = makeReadOnly(group, "demodBw", 8);
    // With the same 5 MHz clock, divider 16 gives 9.77 kHz and 17 gives 9.19 kHz, so the clock
    // seldom equals the data rate exactly.
    rxClkEdit_ = makeReadOnly(group, "rxClk", 8);
    demodTypeList_ = makeList(group, "demodType");
    ifBandwidthList_ = makeList(group, "ifBandwidth");
    actualDeviationEdit_->setToolTip(QStringLiteral(
        "Deviation the register gives, in kHz: a whole number (1 to 511) of PFD / 16384 steps; "
        "n/a for ASK and OOK"));
    demodBwEdit_->setToolTip(QStringLiteral(
        "Post-demodulator filter bandwidth in kHz: 0.75 x the data rate, in steps of the "
        "demodulator clock / 6433.98 (code 0 to 1023)"));
    rxClkEdit_->setToolTip(QStringLiteral(
        "Recovered data clock in kHz: the demodulator clock / (CDR divider 1 to 255 x 32)"));
    advancedButton_ = makeButton(group, QStringLiteral("AFC/Advanced..."), "advancedDemod");
    const QString kHz = QStringLiteral("kHz");
    form->addRow(QStringLiteral("Modulation scheme"), modSchemeList_);
    form->addRow(QStringLiteral("Desired deviation"), withUnit(deviationEdit_, kHz));
    form->addRow(QStringLiteral("Actual deviation"), withUnit(actualDeviationEdit_, kHz));
    form->addRow(QStringLiteral("Data rate"), withUnit(dataRateEdit_, QStringLiteral("kbps")));
    form->addRow(QStringLiteral("Demod BW"), withUnit(demodBwEdit_, kHz));
    form->addRow(QStringLiteral("Rx CLK"), withUnit(rxClkEdit_, kHz));
    form->addRow(QStringLiteral("Demod type"), demodTypeList_);
    form->addRow(QStringLiteral("IF bandwidth"), ifBandwidthList_);
    form->addRow(QString(), advancedButton_);
    return group;
}

QWidget *MainDialog::buildPaGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Power amplifier output"), this);
    auto *grid = new QGridLayout(group);
    highSlider_ = makeLevelSlider(group, "highLevel");
    lowSlider_ = makeLevelSlider(group, "lowLevel");
    highText_ = makeReadOnly(group, "highLevelText", 9);
    lowText_ = makeReadOnly(group, "lowLevelText", 9);
    // Created without text; column 1 of the grid stays narrow until the labels are given one.
    highLabel_ = new QLabel(group);
    lowLabel_ = new QLabel(group);
    // One template serves both sliders. Example: code 40 is 0.45 x 40 - 16 = 2.00 dBm.
    const QString level = QStringLiteral(
        "%1 in dBm: 0.45 x code - 16, code 0 to 63 (-16.00 to 12.35 dBm); R2 bits %2");
    highSlider_->setToolTip(
        level.arg(QStringLiteral("PA level (high level for ASK)"), QStringLiteral("9-14")));
    lowSlider_->setToolTip(
        level.arg(QStringLiteral("PA low level, ASK and OOK only"), QStringLiteral("15-20")));
    // Copies the tips as they are now, so this must follow the two calls above, and a later change
    // to a slider's tip has to be repeated for its text field.
    highText_->setToolTip(highSlider_->toolTip());
    lowText_->setToolTip(lowSlider_->toolTip());
    highLabel_->setObjectName(QStringLiteral("highLevelLabel"));
    lowLabel_->setObjectName(QStringLiteral("lowLevelLabel"));
    grid->addWidget(new QLabel(QStringLiteral("High level"), group), 0, 0);
    grid->addWidget(highLabel_, 0, 1);
    grid->addWidget(highSlider_, 0, 2);
    grid->addWidget(highText_, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Low level"), group), 1, 0);
    grid->addWidget(lowLabel_, 1, 1);
    grid->addWidget(lowSlider_, 1, 2);
    grid->addWidget(lowText_, 1, 3);
    grid->setColumnStretch(2, 1);
    return group;
}

QWidget *MainDialog::buildRegisterGroup()
{
    auto *group = new QGroupBox(QStringLiteral("Registers"), this);
    auto *grid = new QGridLayout(group);
    // The register number n is at once the grid row, the index into both arrays and the suffix of
    // the object names, so these must stay in step.
    for (int n = 0; n < kRegisterCount; ++n) {
        auto *label = new QLabel(QStringLiteral("Register %1").arg(n), group);
        QLineEdit *box = makeEdit(group, "", 11);
        // makeEdit takes a fixed name, so it gets an empty one and the numbered name replaces it
        // here; the Update button is handled the same way.
        box->setObjectName(QStringLiteral("register%1").arg(n));
        QPushButton *update = makeButton(group, QStringLiteral("Update"), "");
        update->setObjectName(QStringLiteral("update%1").arg(n));
        box->setToolTip(qs(registerToolTip(n)));
        registerBoxes_[size_t(n)] = box;
        updateButtons_[size_t(n)] = update;
        grid->addWidget(label, n, 0);
        grid->addWidget(box, n, 1);
        grid->addWidget(update, n, 2);
    }
    auto *buttons = new QHBoxLayout;
    readbackButton_ = makeButton(group, QStringLiteral("Readback..."), "readback");
    update06Button_ = makeButton(group, QStringLiteral("Update 0-6"), "update0to6");
    buttons->addWidget(readbackButton_);
    buttons->addStretch(1);
    buttons->addWidget(update06Button_);
    // The registers fill rows 0 to kRegisterCount - 1, so this is the first free row, and the
    // buttons span all three columns.
    grid->addLayout(buttons, kRegisterCount, 0, 1, 3);
    // An empty row below the buttons takes the spare height; without it the register rows would be
    // pulled apart in a tall window.
    grid->setRowStretch(kRegisterCount + 1, 1);
    return group;
}

QWidget *MainDialog::buildBottomRow()
{
    auto *box = new QWidget(this);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    statusLine_ = makeReadOnly(box, "statusLine", 50);
    saveButton_ = makeButton(box, QStringLiteral("Save settings..."), "saveSettings");
    loadButton_ = makeButton(box, QStringLiteral("Load settings..."), "loadSettings");
    exportButton_ = makeButton(box, QStringLiteral("Export Registers..."), "exportRegisters");
    copyButton_ = makeButton(box, QStringLiteral("Copy Registers"), "copyRegisters");
    // The window manager's menu cannot take an extra item on Linux, so the
    // About box is offered from the window itself.
    aboutButton_ = makeButton(box, QStringLiteral("&About Synthdesk..."), "about");
    exitButton_ = makeButton(box, QStringLiteral("Exit"), "exit");
    // Only the status line stretches, so messages get the spare width and the buttons keep their
    // natural size.
    row->addWidget(statusLine_, 1);
    row->addWidget(saveButton_);
    row->addWidget(loadButton_);
    row->addWidget(exportButton_);
    row->addWidget(copyButton_);
    row->addWidget(aboutButton_);
    row->addWidget(exitButton_);
    return box;
}

}  // namespace synthdesk::gui
