/*
 * Lets the user enter the set resistor and step the charge pump code, with the resulting current
 * shown read-only. Both actions go to model_, and showTexts() then rewrites both edits, as the
 * current depends on the resistor and the code. A refused resistor text keeps the dialog open on
 * OK, while Cancel has model_ restore the old values.
 */
#include "charge_pump_dialog.h"

#include "field_watch.h"
#include "qt_text.h"
#include "up_down.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace synthdesk::gui {

using namespace trx5590;

ChargePumpDialog::ChargePumpDialog(RegisterImage &image, QWidget *parent)
    : QDialog(parent), model_(image), watch_(new FieldWatch(this))
{
    setWindowTitle(QStringLiteral("Charge pump current"));
    setObjectName(QStringLiteral("chargePumpDialog"));

    auto *rsetBox = new QWidget(this);
    auto *rsetRow = new QHBoxLayout(rsetBox);
    rsetRow->setContentsMargins(0, 0, 0, 0);
    rsetEdit_ = new QLineEdit(rsetBox);
    rsetEdit_->setObjectName(QStringLiteral("rset"));
    rsetEdit_->setToolTip(
        QStringLiteral("Charge-pump set resistor on the board, in ohms: above 0"));
    rsetRow->addWidget(rsetEdit_, 1);
    rsetRow->addWidget(new QLabel(QStringLiteral("ohms"), rsetBox));

    auto *currentBox = new QWidget(this);
    auto *currentRow = new QHBoxLayout(currentBox);
    currentRow->setContentsMargins(0, 0, 0, 0);
    currentEdit_ = new QLineEdit(currentBox);
    currentEdit_->setObjectName(QStringLiteral("cpCurrent"));
    // By this formula 3600 ohms gives 0.289 mA at code 0 and seven times that, 2.022 mA, at code
    // 3.
    currentEdit_->setToolTip(QStringLiteral(
        "Charge pump current in mA: (2 x code + 1) x 1039.896 / Rset; the arrows step the code 0 "
        "to 3"));
    currentEdit_->setReadOnly(true);
    currentEdit_->setFocusPolicy(Qt::NoFocus);
    upDown_ = new UpDown(currentBox);
    upDown_->setObjectName(QStringLiteral("cpUpDown"));
    currentRow->addWidget(currentEdit_, 1);
    currentRow->addWidget(upDown_);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Rset"), rsetBox);
    form->addRow(QStringLiteral("CP current"), currentBox);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(upDown_, &UpDown::stepRequested, this, &ChargePumpDialog::step);
    // The second callback runs when a refused text is left without a change: showTexts() then puts
    // the model's resistor back, so the user is not held in the edit.
    watch_->watch(
        rsetEdit_, [this] { rsetLeft(); }, [this] { showTexts(); });
    showTexts();
}

// Stops the watch while model_ and the edits still exist, since its callbacks use both.
ChargePumpDialog::~ChargePumpDialog() { delete watch_; }

void ChargePumpDialog::showTexts()
{
    rsetEdit_->setText(qs(model_.rsetText()));
    currentEdit_->setText(qs(model_.currentText()));
}

// The texts are rewritten only when the model reports that the step was taken.
void ChargePumpDialog::step(int delta)
{
    if (model_.step(delta))
        showTexts();
}

// watch_ clears the refused mark before it calls this handler, so the mark set by reject() here is
// what makes commitFocusedField() return false and accept() stay open. The focus goes back with
// the text selected, so that typing replaces it.
void ChargePumpDialog::rsetLeft()
{
    if (model_.enterRset(rsetEdit_->text().toStdString())) {
        showTexts();
        return;
    }
    rsetEdit_->setFocus(Qt::OtherFocusReason);
    rsetEdit_->selectAll();
    watch_->reject(rsetEdit_);
    QApplication::beep();
}

void ChargePumpDialog::accept()
{
    // Enter in an edit presses OK without leaving the edit: take what was
    // typed first, and stay open while it is refused.
    if (!watch_->commitFocusedField())
        return;
    QDialog::accept();
}

void ChargePumpDialog::reject()
{
    model_.cancel();
    QDialog::reject();
}

}  // namespace synthdesk::gui
