/*
 * Runs the main window, in which the setting controls and the register boxes are two views of one
 * register image. A user action changes the image, and refreshAll() or one of its two halves then
 * redraws the window from it. Typed text passes through watch_, which runs the field's handler
 * when the field is left or Enter is pressed; a refused text ends in rejectField(). Register words
 * reach the board only through link_, and done() asks about unwritten or unsaved values before it
 * lets the window close.
 */
#include "main_dialog.h"

#include "about_box.h"
#include "advanced_demod_dialog.h"
#include "bias_dialog.h"
#include "charge_pump_dialog.h"
#include "export_actions.h"
#include "field_watch.h"
#include "qt_text.h"
#include "readback_dialog.h"

#include <platform/message_box.h>
#include <platform/qt/file_dialog.h>
#include <synthdesk/window_text.h>
#include <trx5590/field_text.h>
#include <trx5590/modulation.h>
#include <trx5590/register_export.h>
#include <trx5590/settings_file.h>
#include <trx5590/settings_view.h>
#include <trx5590/synthesizer.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <cerrno>
#include <vector>

namespace synthdesk::gui {

using namespace trx5590;

namespace {

constexpr std::string_view kStatusToolTip = "What the last action did, or why a field was refused";

// The background of a register box whose word differs from the one written.
const QColor kModifiedBase(255, 0, 0);

// Blocks the signals so that showing the image's state is not reported as a change.
void showCheck(QCheckBox *check, const CheckView &view)
{
    const QSignalBlocker quiet(check);
    check->setChecked(view.checked);
    check->setText(qs(view.caption));
}

void showOk(QWidget *owner, std::string_view text, std::string_view title,
            platform::MessageIcon icon)
{
    platform::show_message_box(static_cast<void *>(owner), std::string(text), std::string(title),
                               icon, platform::MessageButtons::Ok, platform::MessageAnswer::Ok);
}

// A disabled level leaves the slider where it stood, and only the text follows the view. The
// blocker is needed because the sliders' valueChanged handlers write to the image.
void showLevel(QSlider *slider, QLineEdit *text, const LevelView &level)
{
    slider->setEnabled(level.enabled);
    if (level.enabled) {
        const QSignalBlocker quiet(slider);
        slider->setValue(int(level.position));
    }
    text->setText(qs(level.text));
}

}  // namespace

// The inner cast fixes the pointer as that of the QWidget base before it becomes an opaque handle,
// which a reinterpret_cast alone would not do. The order of the body matters: the lists are filled
// before a view selects entries in them, and saved_ is taken last, after the two desired values
// have their texts, since savedState() reads those fields. A window left as it opened then counts
// as saved.
MainDialog::MainDialog(QWidget *parent)
    : QDialog(parent), link_(reinterpret_cast<RPC_HWND>(static_cast<QWidget *>(this))),
      watch_(new FieldWatch(this, FieldWatch::Enter::Commits))
{
    buildWindow();
    setWindowIcon(programIcon());
    showLinkState();
    fillLists();
    deviationEdit_->setText(QStringLiteral("50"));
    dataRateEdit_->setText(QStringLiteral("19"));
    wireControls();
    showStatus(QString());
    refreshRegisterBoxes();
    refreshSettingsView();
    saved_ = savedState();
    crystalEdit_->setFocus(Qt::OtherFocusReason);
}

// done() has already disconnected when the window was closed by the user; the disconnect here
// covers a window destroyed without that.
MainDialog::~MainDialog()
{
    // The watch is a child like the fields; stop it before the fields go.
    delete watch_;
    watch_ = nullptr;
    // While the window is whole: a failure box needs its owner.
    link_.disconnect();
}

// The handlers pass an entry's index on as the code, so the texts must stand in code order. Only
// the first three IF bandwidth texts are offered, which limits that list to indexes 0 to 2.
void MainDialog::fillLists()
{
    addTexts(muxoutList_, kMuxoutTexts);
    addTexts(clkOutList_, kClkOutDivideTexts);
    addTexts(modSchemeList_, kModSchemeTexts);
    addTexts(demodTypeList_, kDemodTypeTexts);
    addTexts(ifBandwidthList_, std::span(kIfBandwidthTexts).first(3));
}

void MainDialog::refreshAll()
{
    refreshRegisterBoxes();
    refreshSettingsView();
}

// Rewrites every box, so a refused text in one of them is replaced by the image's word, and the
// change of text also drops its refused mark.
void MainDialog::refreshRegisterBoxes()
{
    for (int n = 0; n < kRegisterCount; ++n)
        registerBoxes_[size_t(n)]->setText(qs(image().formatRegister(n)));
    paintRegisterBoxes();
}

// Red marks a word that differs from the one last written; other boxes take the application's base
// colour again.
void MainDialog::paintRegisterBoxes()
{
    for (int n = 0; n < kRegisterCount; ++n) {
        QLineEdit *box = registerBoxes_[size_t(n)];
        QPalette palette = box->palette();
        const QColor base = image().isModified(n)
                                ? kModifiedBase
                                : QApplication::palette(box).color(QPalette::Base);
        // Sets the palette only when the colour changes, as this runs after nearly every action
        // and setPalette() makes the box update itself.
        if (palette.color(QPalette::Base) != base) {
            palette.setColor(QPalette::Base, base);
            box->setPalette(palette);
        }
    }
}

// Reports the colour the box really has, not the state of the image, so it is current only after
// paintRegisterBoxes() has run. A number outside the registers gives false.
bool MainDialog::registerHighlighted(int n) const
{
    if (n < 0 || n >= kRegisterCount)
        return false;
    return registerBoxes_[size_t(n)]->palette().color(QPalette::Base) == kModifiedBase;
}

// An empty text clears the line and brings back the general tip.
void MainDialog::showStatus(const QString &text)
{
    statusLine_->setText(text);
    // A text longer than the line shows its start, and whole on hovering.
    statusLine_->setCursorPosition(0);
    statusLine_->setToolTip(text.isEmpty() ? qs(kStatusToolTip) : text);
}

// Sends the user back to the field with its text selected, ready to be typed over. The mark set by
// reject() makes Enter try the same text again, and makes leaving the field unchanged run its
// revert callback if it has one. With a null field only the message and the beep remain.
void MainDialog::rejectField(QLineEdit *field, const QString &message)
{
    showStatus(message);
    if (field != nullptr) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        watch_->reject(field);
    }
    QApplication::beep();
}

// A word that parses is written back in the image's own format, and the settings are redrawn
// because one word can change many of them. The other boxes need no new text, as their words are
// untouched.
void MainDialog::registerBoxLeft(int n)
{
    QLineEdit *box = registerBoxes_[size_t(n)];
    if (!image().parseRegister(n, box->text().toStdString())) {
        rejectField(box, qs(kInvalidRegisterValue));
        return;
    }
    box->setText(qs(image().formatRegister(n)));
    refreshSettingsView();
}

// Both ends are included and must be valid register numbers. All boxes of the range are checked
// before anything is sent: with a refused text in R3, updating R0 to R6 writes none of the seven.
void MainDialog::updateRange(int first, int last)
{
    // A box holding a refused text does not show the word the image holds;
    // writing now would send a word the user was never shown.
    for (int n = first; n <= last; ++n) {
        QLineEdit *box = registerBoxes_[size_t(n)];
        if (watch_->holdsRejected(box)) {
            rejectField(box, qs(kInvalidRegisterValue));
            return;
        }
    }
    // An empty status keeps the line as it is. The boxes are redrawn whatever the result, because
    // words that reached the chip no longer count as modified.
    const LinkResult result = link_.update(first, last);
    if (!result.status.empty())
        showStatus(qs(result.status));
    showLinkState();
    refreshRegisterBoxes();
}

void MainDialog::updateRegister(int n)
{
    if (n < 0 || n >= kRegisterCount)
        return;
    updateRange(n, n);
}

void MainDialog::updateRegisters0To6() { updateRange(0, 6); }

void MainDialog::showLinkResult(const LinkResult &result)
{
    // Also when empty: an earlier link failure must not outlive the change
    // of state.
    showStatus(qs(result.status));
    showLinkState();
}

void MainDialog::connectUsb()
{
    showLinkResult(link_.connect());
    // Every register now counts as not written.
    refreshRegisterBoxes();
}

// Called by the timer every 500 ms. Only a failed check is shown; showing good ones would wipe the
// status line twice a second.
void MainDialog::watchBoard()
{
    if (const LinkResult result = link_.checkBoard(); !result.ok)
        showLinkResult(result);
}

void MainDialog::disconnectUsb() { showLinkResult(link_.disconnect()); }

// Derives the title, the connection line and the enabled buttons from link_ alone, so it must be
// called after anything that may open or lose the link.
void MainDialog::showLinkState()
{
    const bool connected = link_.connected();
    connectedLine_->setText(qs(link_.connectedLine()));
    setWindowTitle(qs(link_.windowTitle()));
    connectButton_->setEnabled(!connected);
    disconnectButton_->setEnabled(connected);
    // Only the link can write or read the chip: a register is marked written
    // only once its word reached the chip.
    readbackButton_->setEnabled(connected);
    for (QPushButton *update : updateButtons_)
        update->setEnabled(connected);
    update06Button_->setEnabled(connected);
}

// Gathers what counts as the user's settings: the image's words, crystal and resistor, and the two
// desired values that exist only as text in their fields. confirmExit() compares it with saved_.
MainDialog::SavedState MainDialog::savedState() const
{
    return SavedState{image().current, image().xtalHz, image().RsetOhms, deviationHz(),
                      dataRateBps()};
}

// Returns true when the window may close. exitQuestion() gets the registers not yet written and
// whether the settings differ from the last save or load; an empty question means there is nothing
// to ask.
bool MainDialog::confirmExit()
{
    std::vector<int> unwritten;
    for (int n = 0; n < kRegisterCount; ++n)
        if (image().isModified(n))
            unwritten.push_back(n);
    const std::string question = exitQuestion(unwritten, !(savedState() == saved_));
    if (question.empty())
        return true;
    switch (platform::show_message_box(static_cast<void *>(this), question,
                                       std::string(kExitCaption), platform::MessageIcon::Question,
                                       platform::MessageButtons::SaveDiscardCancel,
                                       platform::MessageAnswer::Save)) {
    // Save stores the settings file and writes no register to the chip. If the file dialog is
    // cancelled or the write fails, the result is false and the window stays open.
    case platform::MessageAnswer::Save: return saveSettingsFile();
    case platform::MessageAnswer::Discard: return true;
    default: return false;
    }
}

// QDialog's accept() and reject() both end here, and so does closing the window, so the question
// cannot be bypassed by one of them. Returning early leaves the dialog running. The link is closed
// while the window can still own a failure box.
void MainDialog::done(int result)
{
    if (!confirmExit())
        return;
    link_.disconnect();
    QDialog::done(result);
}

void MainDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // Swallowed, because QDialog would take Esc as reject() and begin to close the window.
    case Qt::Key_Escape: event->accept(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The fields take their own Enter; elsewhere it presses only a
        // focused button, never a default one.
        if (auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
            button != nullptr && button->window() == this && button->isEnabled())
            button->click();
        event->accept();
        return;
    default: break;
    }
    QDialog::keyPressEvent(event);
}

// Connects each control to its handler. Apart from the sliders, the controls use signals sent for
// user actions only (clicked, idClicked, activated), so refreshSettingsView() can set them without
// running the handlers again.
void MainDialog::wireControls()
{
    boardWatch_ = new QTimer(this);
    boardWatch_->setInterval(500);
    connect(boardWatch_, &QTimer::timeout, this, &MainDialog::watchBoard);
    boardWatch_->start();
    connect(connectButton_, &QPushButton::clicked, this, &MainDialog::connectUsb);
    connect(disconnectButton_, &QPushButton::clicked, this, &MainDialog::disconnectUsb);
    // Button id 1 is receive; the other id selects transmit.
    connect(modeGroup_, &QButtonGroup::idClicked, this, [this](int id) { modeSelected(id == 1); });

    // Used as the revert callback of the three synthesizer fields: a refused text that is left
    // unchanged gives way to the image's value.
    const auto showImage = [this] { refreshSettingsView(); };
    watch_->watch(
        crystalEdit_, [this] { runSynthesizer(SynthField::Crystal); }, showImage);
    watch_->watch(
        channelEdit_, [this] { runSynthesizer(SynthField::RfChannel); }, showImage);
    watch_->watch(
        pfdEdit_, [this] { runSynthesizer(SynthField::Pfd); }, showImage);
    connect(fracNUp_, &QPushButton::clicked, this, [this] { stepFracN(1); });
    connect(fracNDown_, &QPushButton::clicked, this, [this] { stepFracN(-1); });
    connect(cpChangeButton_, &QPushButton::clicked, this, &MainDialog::openChargePumpDialog);

    // Check boxes and lists that map one-to-one onto a field.
    const auto onCheck = [this](QCheckBox *check, void (RegisterImage::*set)(uint32_t)) {
        connect(check, &QCheckBox::clicked, this, [this, set](bool checked) {
            (image().*set)(checked ? 1 : 0);
            refreshAll();
        });
    };
    onCheck(xtalOscCheck_, &RegisterImage::setXtalOscEnable);
    onCheck(txInvertCheck_, &RegisterImage::setTxDataInvert);
    onCheck(pllCheck_, &RegisterImage::setPllEnable);
    onCheck(paCheck_, &RegisterImage::setPaEnable);
    onCheck(muteCheck_, &RegisterImage::setMutePaUntilLock);
    const auto onList = [this](QComboBox *list, void (RegisterImage::*set)(uint32_t)) {
        // A list without a selection has index -1, which the cast to uint32_t would turn into
        // 4294967295, so it is dropped first.
        connect(list, &QComboBox::activated, this, [this, set](int index) {
            if (index < 0)
                return;
            (image().*set)(uint32_t(index));
            refreshAll();
        });
    };
    onList(muxoutList_, &RegisterImage::setMuxout);
    onList(clkOutList_, &RegisterImage::setClkOutDivide);
    connect(demodTypeList_, &QComboBox::activated, this, [this](int index) {
        selectDemodType(image(), index);
        refreshAll();
    });
    connect(ifBandwidthList_, &QComboBox::activated, this, [this](int index) {
        selectIfBandwidth(image(), index);
        refreshAll();
    });
    connect(biasButton_, &QPushButton::clicked, this, &MainDialog::openBiasDialog);

    connect(modSchemeList_, &QComboBox::activated, this, &MainDialog::modSchemeSelected);
    watch_->watch(deviationEdit_, [this] { deviationLeft(); });
    watch_->watch(dataRateEdit_, [this] { dataRateLeft(); });
    connect(advancedButton_, &QPushButton::clicked, this, &MainDialog::openAdvancedDialog);

    // valueChanged covers dragging, clicks on the groove and keys alike;
    // refreshSettingsView moves the sliders with their signals blocked.
    connect(highSlider_, &QSlider::valueChanged, this, [this](int position) {
        image().setPaLevel(uint32_t(position));
        refreshAll();
    });
    connect(lowSlider_, &QSlider::valueChanged, this, [this](int position) {
        image().setPaLevelLow(uint32_t(position));
        refreshAll();
    });

    for (int n = 0; n < kRegisterCount; ++n) {
        // The first callback stores the typed word; the second shows the image's word again after
        // a refused text was left as it was.
        watch_->watch(
            registerBoxes_[size_t(n)], [this, n] { registerBoxLeft(n); },
            [this, n] { registerBoxes_[size_t(n)]->setText(qs(image().formatRegister(n))); });
        connect(updateButtons_[size_t(n)], &QPushButton::clicked, this,
                [this, n] { updateRegister(n); });
    }
    connect(update06Button_, &QPushButton::clicked, this, &MainDialog::updateRegisters0To6);
    connect(readbackButton_, &QPushButton::clicked, this, &MainDialog::openReadbackDialog);

    connect(saveButton_, &QPushButton::clicked, this, &MainDialog::saveSettingsFile);
    connect(loadButton_, &QPushButton::clicked, this, &MainDialog::loadSettingsFile);
    connect(exportButton_, &QPushButton::clicked, this,
            [this] { showStatus(exportRegisters(this, image(), exportInputs())); });
    connect(copyButton_, &QPushButton::clicked, this,
            [this] { showStatus(copyRegisters(image(), exportInputs())); });
    connect(aboutButton_, &QPushButton::clicked, this, &MainDialog::openAboutBox);
    connect(exitButton_, &QPushButton::clicked, this, &QDialog::accept);
}

// The library function needs its namespace here, because this member of the same name hides it.
void MainDialog::stepFracN(int delta)
{
    trx5590::stepFracN(image(), delta);
    refreshAll();
}

// Shows the image in the setting controls and never changes it. The texts of the desired deviation
// and the data rate are left alone: they are the user's wishes, and the image holds only what was
// derived from them.
void MainDialog::refreshSettingsView()
{
    const SettingsView view = settingsView(image());
    crystalEdit_->setText(qs(view.crystal));
    channelEdit_->setText(qs(view.channel));
    pfdEdit_->setText(qs(view.pfd));
    fracNEdit_->setText(qs(view.fracN));
    cpCurrentEdit_->setText(qs(view.chargePump));
    showCheck(xtalOscCheck_, view.crystalOscillator);
    showCode(muxoutList_, view.muxout);
    showCode(clkOutList_, view.clockOut);
    showCheck(txInvertCheck_, view.txDataInvert);
    showCheck(pllCheck_, view.pll);
    showCheck(paCheck_, view.paOutputStage);
    showCheck(muteCheck_, view.mutePaUntilLock);
    showCode(modSchemeList_, view.modulationScheme);
    deviationEdit_->setEnabled(view.desiredDeviationEnabled);
    actualDeviationEdit_->setText(qs(view.actualDeviation));
    demodBwEdit_->setText(qs(view.demodBw));
    rxClkEdit_->setText(qs(view.rxClk));
    showCode(demodTypeList_, view.demodType);
    showCode(ifBandwidthList_, view.ifBandwidth);
    showLevel(lowSlider_, lowText_, view.lowLevel);
    showLevel(highSlider_, highText_, view.highLevel);
    highLabel_->setText(qs(view.highLabel));
    lowLabel_->setText(qs(view.lowLabel));
    (view.rxMode ? rxButton_ : txButton_)->setChecked(true);
    showRangeToolTips();
    // A whole-word edit can change what counts as modified.
    paintRegisterBoxes();
}

namespace {

// "<what>: <low> to <high> <with>", or "<what>: none fits <none>".
QString rangeToolTip(const char *what, const std::optional<EntryRange> &range, const char *with,
                     const char *none)
{
    // The optional is empty when no value would be accepted, so there are no limits to print.
    if (!range)
        return QStringLiteral("%1: none fits %2").arg(QLatin1String(what), QLatin1String(none));
    // Each arg() fills the lowest marker still left, so the texts put in must not contain markers
    // of their own. Limits of 1 and 50.5 read "1.000 to 50.500".
    return QStringLiteral("%1: %2 to %3 %4")
        .arg(QLatin1String(what))
        .arg(range->low, 0, 'f', 3)
        .arg(range->high, 0, 'f', 3)
        .arg(QLatin1String(with));
}

}  // namespace

void MainDialog::showRangeToolTips()
{
    // The ranges follow the crystal, the PFD and the demodulator type.
    deviationEdit_->setToolTip(rangeToolTip(
        "Desired FSK deviation in kHz", deviationRange(image()),
        "with this crystal and PFD (a whole number of PFD / 16384 steps)", "this crystal and PFD"));
    dataRateEdit_->setToolTip(
        rangeToolTip("Data rate in kbps", dataRateRange(image()),
                     "with this crystal and demodulator type (sizes the receiver's clock dividers)",
                     "this crystal"));
}

// None maps to a null pointer, which rejectField() accepts as "no field to go to".
QLineEdit *MainDialog::synthEdit(SynthField field) const
{
    switch (field) {
    case SynthField::Crystal: return crystalEdit_;
    case SynthField::RfChannel: return channelEdit_;
    case SynthField::Pfd: return pfdEdit_;
    case SynthField::None: break;
    }
    return nullptr;
}

// Applies the texts of crystal, channel and PFD together, since each is valid only in combination
// with the others. The trigger names the field the user just committed, or None when the mode
// changed. Returns true if the image took the values; otherwise the field at fault has the focus
// and the status line gives the reason.
bool MainDialog::runSynthesizer(SynthField trigger)
{
    const SynthesizerInput input{crystalEdit_->text().toStdString(),
                                 channelEdit_->text().toStdString(),
                                 pfdEdit_->text().toStdString()};
    SynthesizerResult result = applySynthesizer(image(), input, trigger);
    // Only a crystal just typed and refused as no multiple fit for the PFD leads to the offer. Yes
    // replaces the result, which still has to pass the check below; No, or no offer at all, leaves
    // the refusal standing.
    if (!result.ok() && trigger == SynthField::Crystal && result.rejected == SynthField::Crystal &&
        result.status == kCrystalNotMultiple) {
        // A crystal and a PFD that only go together would otherwise take
        // many edits through settings each field accepts on its own.
        if (const std::optional<CrystalPfdOffer> offer = offerPfdForCrystal(image(), input)) {
            showStatus(qs(result.status));
            if (platform::show_message_box(
                    static_cast<void *>(this), crystalPfdQuestion(*offer),
                    std::string(kCrystalPfdCaption), platform::MessageIcon::Question,
                    platform::MessageButtons::YesNo,
                    platform::MessageAnswer::Yes) == platform::MessageAnswer::Yes)
                result = applyCrystalPfdOffer(image(), input, *offer);
        }
    }
    if (!result.ok()) {
        // When the focus goes to another field, the typed one shows the
        // image again: only the field to correct holds a text the image does
        // not.
        if (trigger != SynthField::None && result.rejected != trigger)
            refreshSettingsView();
        // For example, a typed PFD that makes the channel invalid has just been replaced by the
        // image's value, and the focus moves to the channel field.
        rejectField(synthEdit(result.rejected), qs(result.status));
        return false;
    }
    refreshAll();
    showStatus(qs(result.status));
    return true;
}

// The mode bit is set before the synthesizer runs, because the calculation reads the mode from the
// image; the old value is kept to undo it.
void MainDialog::modeSelected(bool rx)
{
    // The mode and the divide ratio for it change together or not at all:
    // a mode bit without its synthesizer would put the chip 200 kHz off.
    const uint32_t before = image().getRxMode();
    image().setRxMode(rx ? 1 : 0);
    if (!runSynthesizer(SynthField::None)) {
        image().setRxMode(before);
        (before != 0 ? rxButton_ : txButton_)->setChecked(true);
        // Only the register boxes are redrawn. refreshAll() would also rewrite the synthesizer
        // fields, and the refused text the user is to correct would be lost.
        refreshRegisterBoxes();
    }
}

// The field is in kHz and the library works in Hz: "50" gives 50000. The text is read as it stands
// at the call.
double MainDialog::deviationHz() const
{
    return readFieldNumber(deviationEdit_->text().toStdString()) * 1000.0;
}

// The field is in kbps, so "19" gives 19000 bits per second.
double MainDialog::dataRateBps() const
{
    return readFieldNumber(dataRateEdit_->text().toStdString()) * 1000.0;
}

// Adds the name of the settings file last saved or loaded to the two desired values, which the
// image alone does not hold.
ExportInputs MainDialog::exportInputs() const
{
    return ExportInputs({deviationHz(), dataRateBps()}, settingsFile_);
}

void MainDialog::deviationLeft()
{
    // A deviation the register cannot hold would be stored wrapped or as 0.
    if (const std::optional<std::string> why = deviationRefusal(image(), deviationHz())) {
        rejectField(deviationEdit_, qs(*why));
        return;
    }
    setDesiredDeviation(image(), deviationHz());
    refreshAll();
}

// A rate that is refused never reaches the image. One that only earns a warning is stored all the
// same, and the window is redrawn first, so that it already shows the new dividers' effect behind
// the box.
void MainDialog::dataRateLeft()
{
    if (const std::optional<std::string> why = dataRateRefusal(image(), dataRateBps())) {
        rejectField(dataRateEdit_, qs(*why));
        return;
    }
    const bool warn = setDataRate(image(), dataRateBps());
    refreshAll();
    if (warn)
        showOk(this, kDataRateWarning, kDataRateCaption, platform::MessageIcon::Warning);
}

// The notice has only an OK button, so it informs and cannot stop the choice: the scheme is
// selected after it in any case.
void MainDialog::modSchemeSelected(int index)
{
    if (needsGaussianNotice(index))
        showOk(this, kGaussianMessage, kGaussianCaption, platform::MessageIcon::Information);
    selectModulationScheme(image(), index);
    refreshAll();
}

// The result of exec() is not needed here or in the next two methods. The dialogs change the image
// while they are open and put it back on Cancel, so a full redraw is right either way.
void MainDialog::openChargePumpDialog()
{
    ChargePumpDialog dialog(image(), this);
    dialog.exec();
    refreshAll();
}

void MainDialog::openBiasDialog()
{
    BiasDialog dialog(image(), this);
    dialog.exec();
    refreshAll();
}

void MainDialog::openAdvancedDialog()
{
    AdvancedDemodDialog dialog(image(), this);
    dialog.exec();
    refreshAll();
}

// The button is disabled without a link, but the method checks for itself, since it can also be
// called directly.
void MainDialog::openReadbackDialog()
{
    if (!link_.connected())
        return;
    ReadbackDialog dialog(link_, this);
    dialog.exec();
    if (!link_.connected()) {
        // The board went away during a read.
        showStatus(qs(kBoardDisconnected));
        showLinkState();
    }
    // Reading back changed R7 of the image.
    registerBoxes_[7]->setText(qs(image().formatRegister(7)));
    paintRegisterBoxes();
}

namespace {

// Used for both saving and loading, so that the two dialogs agree on the file name, extension and
// filter.
platform::qt::FileDialogRequest settingsFileRequest(QWidget *owner,
                                                    platform::qt::FileDialogRequest::Kind kind)
{
    platform::qt::FileDialogRequest request;
    request.kind = kind;
    request.owner = owner;
    request.initial_name = std::string(kSettingsDefaultName);
    request.default_extension = std::string(kSettingsDefaultExtension);
    request.filters = platform::qt::parse_filter_string(std::string(kSettingsFilter));
    request.confirm_overwrite = true;
    request.file_kind = "settings";
    return request;
}

}  // namespace

// Returns true only when the file was written; confirmExit() relies on this to keep the window
// open otherwise.
bool MainDialog::saveSettingsFile()
{
    const UiValues ui{deviationHz(), dataRateBps()};
    // Taken together with the desired values before the file dialog opens, and made the new saved_
    // only after the write succeeded, so a cancelled or failed save still counts as unsaved.
    const SavedState state = savedState();
    const std::optional<std::string> path = platform::qt::run_file_dialog(
        settingsFileRequest(this, platform::qt::FileDialogRequest::Kind::Save));
    if (!path) {
        showStatus(qs(kSaveCancelled));
        return false;
    }
    if (!saveSettings(*path, image(), ui)) {
        // errno is read directly after the failed save, before another call can change it.
        showOk(this, saveFailedText(*path, errno), kErrorCaption, platform::MessageIcon::Error);
        return false;
    }
    settingsFile_ = *path;
    saved_ = state;
    showStatus(qs(savedStatus(*path)));
    return true;
}

void MainDialog::loadSettingsFile()
{
    // Starts with the values now in the fields; loadSettings() gets it by reference, and the
    // fields are set from it only after the load succeeded.
    UiValues ui{deviationHz(), dataRateBps()};
    const std::optional<std::string> path = platform::qt::run_file_dialog(
        settingsFileRequest(this, platform::qt::FileDialogRequest::Kind::Open));
    if (!path) {
        showStatus(qs(kLoadCancelled));
        return;
    }
    SettingsLoadFailure failure;
    // A failed load changes nothing, so the window never shows half a file.
    if (!loadSettings(*path, image(), ui, &failure)) {
        showOk(this, loadFailedText(failure), kErrorCaption, platform::MessageIcon::Error);
        return;
    }
    settingsFile_ = *path;
    showStatus(qs(loadedStatus(*path)));
    // The image does not carry these two texts, so refreshAll() would not show them; they are set
    // here, before saved_ reads them back.
    deviationEdit_->setText(qs(uiFieldText(ui.desiredDeviationHz)));
    dataRateEdit_->setText(qs(uiFieldText(ui.dataRateBps)));
    refreshAll();
    // As the fields now read, which "%g" may have rounded.
    saved_ = savedState();
}

void MainDialog::openAboutBox()
{
    platform::qt::AboutDialog about(aboutSynthdesk(), this);
    about.exec();
}

}  // namespace synthdesk::gui
