/*
 * Shows the demodulator settings and passes each change on to model_, which works on the register
 * image. A list choice, a click on the AFC box or a committed text goes to model_ first, and
 * refresh() then rewrites the controls from a new view, so the window shows what the model made of
 * the input. The three writable edits are committed by watch_ when they are left with changed
 * text, or by accept() before the dialog closes. Cancel has model_ undo the changes.
 */
#include "advanced_demod_dialog.h"

#include "field_watch.h"
#include "qt_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace synthdesk::gui {

using namespace trx5590;

namespace {

// The width is that of the given number of '0' digits plus 16 pixels: with digits 8 pixels wide, 5
// characters ask for at least 56. A read-only edit also refuses the focus, so Tab and clicks pass
// it by.
QLineEdit *makeEdit(QWidget *parent, const char *name, int chars, bool readOnly)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMinimumWidth(QFontMetrics(edit->font()).horizontalAdvance(QLatin1Char('0')) * chars +
                          16);
    if (readOnly) {
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
    }
    return edit;
}

}  // namespace

// The widget pointers have no initial value, so refresh() may run only after this body has created
// each control it writes. watch_ uses the default Enter mode, which lets Enter go on to the
// dialog's OK button.
AdvancedDemodDialog::AdvancedDemodDialog(RegisterImage &image, QWidget *parent)
    : QDialog(parent), model_(image), watch_(new FieldWatch(this))
{
    setWindowTitle(QStringLiteral("Advanced demodulator settings"));
    setObjectName(QStringLiteral("advancedDemodDialog"));

    auto *clocks = new QGroupBox(QStringLiteral("Receiver clocks"), this);
    auto *clockGrid = new QGridLayout(clocks);
    // Hands the two new edits back through the pointers to the members. The second edit is named
    // after the first plus "Clock", so "cdrDivider" gets "cdrDividerClock". The joined string is a
    // temporary, which is enough because makeEdit copies it into a QString.
    const auto clockRow = [&](int row, const char *label, const char *name, QLineEdit **divider,
                              QLineEdit **clock) {
        *divider = makeEdit(clocks, name, 5, true);
        *clock = makeEdit(clocks, (std::string(name) + "Clock").c_str(), 13, true);
        clockGrid->addWidget(new QLabel(QString::fromLatin1(label), clocks), row, 0);
        clockGrid->addWidget(*divider, row, 1);
        clockGrid->addWidget(*clock, row, 2);
    };
    clockRow(0, "IF filter divider", "ifFilterDivider", &ifFilterDivider_, &ifFilterClock_);
    clockRow(1, "BB offset divider", "bbOffsetDivider", &bbOffsetDivider_, &bbOffsetClock_);
    clockRow(2, "Demod divider", "demodDivider", &demodDivider_, &demodClock_);
    clockRow(3, "CDR Divider", "cdrDivider", &cdrDivider_, &cdrClock_);
    clockRow(4, "Sequencer divider", "seqDivider", &seqDivider_, &seqClock_);
    // Uses the edits that clockRow created, so it must come after the five rows.
    const auto clockTips = [](QLineEdit *divider, QLineEdit *clock, const char *what,
                              const char *range) {
        divider->setToolTip(QStringLiteral("%1 (%2), set by the data rate")
                                .arg(QString::fromLatin1(what), QString::fromLatin1(range)));
        clock->setToolTip(QStringLiteral("The clock this divider gives"));
    };
    clockTips(ifFilterDivider_, ifFilterClock_, "IF filter clock divider of the crystal",
              "0 to 511, R6 bits 20-28");
    clockTips(bbOffsetDivider_, bbOffsetClock_, "Baseband offset clock divider of the crystal",
              "4, 8 or 16, R3 bits 4-5");
    clockTips(demodDivider_, demodClock_, "Demodulator clock divider of the crystal",
              "1 to 4, R3 bits 6-7");
    clockTips(cdrDivider_, cdrClock_, "Clock-recovery divider of the demodulator clock",
              "1 to 255, R3 bits 8-15");
    clockTips(seqDivider_, seqClock_, "Sequencer clock divider of the crystal",
              "1 to 255, R3 bits 16-23");

    auto *settings = new QGroupBox(QStringLiteral("Demodulator settings"), this);
    auto *settingsLayout = new QVBoxLayout(settings);

    auto *bwGroup = new QGroupBox(QStringLiteral("Post-demodulator bandwidth"), settings);
    auto *bwForm = new QFormLayout(bwGroup);
    desiredBw_ = makeEdit(bwGroup, "desiredBw", 10, false);
    actualBw_ = makeEdit(bwGroup, "actualBw", 13, true);
    // By this formula a demodulator clock of 4915.2 kHz gives steps of 4915.2 / 6433.98 = 0.764
    // kHz; 10 kHz then rounds to code 13, and the actual bandwidth is about 9.93 kHz.
    desiredBw_->setToolTip(QStringLiteral(
        "Post-demodulator bandwidth in kHz: rounded to a code 0 to 1023 of the demodulator clock "
        "/ 6433.98 (R4 bits 6-15)"));
    actualBw_->setToolTip(QStringLiteral("The bandwidth the code gives, in kHz"));
    auto *desiredRow = new QHBoxLayout;
    desiredRow->addWidget(desiredBw_, 1);
    desiredRow->addWidget(new QLabel(QStringLiteral("kHz"), bwGroup));
    bwForm->addRow(QStringLiteral("Desired BW (3dB)"), desiredRow);
    bwForm->addRow(QStringLiteral("Actual BW"), actualBw_);

    auto *lockGroup = new QGroupBox(QStringLiteral("Demodulator lock"), settings);
    auto *lockLayout = new QVBoxLayout(lockGroup);
    lockModeList_ = new QComboBox(lockGroup);
    lockModeList_->setObjectName(QStringLiteral("lockMode"));
    addTexts(lockModeList_, kDemodLockModeTexts);
    lockDelay_ = makeEdit(lockGroup, "lockDelay", 4, false);
    lockDelay_->setToolTip(QStringLiteral(
        "Lock delay in bits, 0 to 255 (R4 bits 16-23), used by \"Demod locked on bit timer\""));
    auto *delayRow = new QHBoxLayout;
    delayRow->addWidget(lockDelay_);
    delayRow->addWidget(new QLabel(QStringLiteral("bits delay"), lockGroup));
    delayRow->addStretch(1);
    lockLayout->addWidget(lockModeList_);
    lockLayout->addLayout(delayRow);

    auto *corrGroup = new QGroupBox(QStringLiteral("Correlator setting"), settings);
    auto *corrRow = new QHBoxLayout(corrGroup);
    discriminatorBw_ = makeEdit(corrGroup, "discriminatorBw", 6, false);
    discriminatorClock_ = makeEdit(corrGroup, "discriminatorClock", 12, true);
    discriminatorBw_->setToolTip(QStringLiteral(
        "Correlator discriminator bandwidth code, 0 to 1023 (R6 bits 4-13); set by the deviation"));
    discriminatorClock_->setToolTip(QStringLiteral("The crystal divided by the code, in kHz"));
    corrRow->addWidget(new QLabel(QStringLiteral("Discriminator BW"), corrGroup));
    corrRow->addWidget(discriminatorBw_);
    corrRow->addWidget(discriminatorClock_, 1);

    auto *afcGroup = new QGroupBox(QStringLiteral("AFC (FSK/GFSK only)"), settings);
    auto *afcRow = new QHBoxLayout(afcGroup);
    afcCheck_ = new QCheckBox(QStringLiteral("Off"), afcGroup);
    afcCheck_->setObjectName(QStringLiteral("afc"));
    afcRow->addWidget(afcCheck_);
    afcRow->addStretch(1);

    settingsLayout->addWidget(bwGroup);
    settingsLayout->addWidget(lockGroup);
    settingsLayout->addWidget(corrGroup);
    settingsLayout->addWidget(afcGroup);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *columns = new QHBoxLayout;
    columns->addWidget(clocks, 0, Qt::AlignTop);
    columns->addWidget(settings);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // activated is sent for a user's choice but not when refresh() sets the index, so showing the
    // view does not select the mode again. The refresh is needed because the view also says
    // whether the delay edit is enabled.
    connect(lockModeList_, &QComboBox::activated, this, [this](int index) {
        model_.selectLockMode(index);
        refresh();
    });
    connect(afcCheck_, &QCheckBox::clicked, this, [this](bool checked) {
        model_.setAfc(checked);
        refresh();
    });
    // No revert callback is given, as none of these three handlers calls reject(): each passes the
    // text to model_ and shows the view that results.
    watch_->watch(desiredBw_, [this] { desiredBwLeft(); });
    watch_->watch(lockDelay_, [this] { lockDelayLeft(); });
    watch_->watch(discriminatorBw_, [this] { discriminatorLeft(); });

    // refresh() leaves desiredBw_ alone, so its first text is set here, once. setText() clears the
    // modified flag, so merely visiting the edit does not commit this text.
    refresh();
    desiredBw_->setText(qs(model_.initialDesiredBwText()));
}

// watch_ must go while model_ and the edits still exist. Left to the base class, it would outlive
// model_, and an edit losing the focus during the teardown could call a handler that uses it.
AdvancedDemodDialog::~AdvancedDemodDialog() { delete watch_; }

// Takes a single view, so that all the values shown belong to the same state of the image.
// setText() also clears the modified flag of the delay and discriminator edits, so text typed
// there and not yet committed is replaced.
void AdvancedDemodDialog::refresh()
{
    const AdvancedDemodView view = model_.view();
    ifFilterDivider_->setText(qs(view.ifFilterDivider));
    ifFilterClock_->setText(qs(view.ifFilterClock));
    bbOffsetDivider_->setText(qs(view.bbOffsetDivider));
    bbOffsetClock_->setText(qs(view.bbOffsetClock));
    demodDivider_->setText(qs(view.demodDivider));
    demodClock_->setText(qs(view.demodClock));
    cdrDivider_->setText(qs(view.cdrDivider));
    cdrClock_->setText(qs(view.cdrClock));
    seqDivider_->setText(qs(view.sequencerDivider));
    seqClock_->setText(qs(view.sequencerClock));
    actualBw_->setText(qs(view.actualBw));
    {
        const QSignalBlocker quiet(lockModeList_);
        lockModeList_->setCurrentIndex(int(view.lockMode));
    }
    lockDelay_->setEnabled(view.lockDelayEnabled);
    lockDelay_->setText(qs(view.lockDelay));
    discriminatorBw_->setText(qs(view.discriminatorBw));
    discriminatorClock_->setText(qs(view.discriminatorClock));
    {
        const QSignalBlocker quiet(afcCheck_);
        afcCheck_->setEnabled(view.afcEnabled);
        afcCheck_->setChecked(view.afcChecked);
        afcCheck_->setText(qs(view.afcCaption));
    }
}

void AdvancedDemodDialog::desiredBwLeft()
{
    // The edit keeps what was typed; refresh() does not touch it.
    model_.enterDesiredBw(desiredBw_->text().toStdString());
    refresh();
}

void AdvancedDemodDialog::lockDelayLeft()
{
    model_.enterLockDelay(lockDelay_->text().toStdString());
    refresh();
}

void AdvancedDemodDialog::discriminatorLeft()
{
    model_.enterDiscriminatorBw(discriminatorBw_->text().toStdString());
    refresh();
}

// The focused edit's handler runs only if the user changed its text; with nothing to commit the
// call returns true and the dialog closes.
void AdvancedDemodDialog::accept()
{
    // Enter in an edit presses OK without leaving the edit: take what was
    // typed first, as a click on OK would.
    if (!watch_->commitFocusedField())
        return;
    QDialog::accept();
}

// Esc and the window's close button also end up here, so they undo like Cancel. The image is put
// back before QDialog::reject() ends exec(), so the caller that refreshes next reads the restored
// values.
void AdvancedDemodDialog::reject()
{
    model_.cancel();
    QDialog::reject();
}

}  // namespace synthdesk::gui
