/*
 * Lays out two lists, a Read button and a read-only result field, and turns each press of Read
 * into one call of the link controller. List positions are passed on as codes, which holds because
 * addTexts puts text i at index i. Choosing a mode only enables or disables the ADC list; nothing
 * is read until read() runs, and its text replaces the previous result.
 */
#include "readback_dialog.h"

#include "qt_text.h"

#include <synthdesk/link_controller.h>
#include <trx5590/readback.h>

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace synthdesk::gui {

using namespace trx5590;

ReadbackDialog::ReadbackDialog(LinkController &link, QWidget *parent)
    : QDialog(parent), link_(link), modeList_(new QComboBox(this)), adcList_(new QComboBox(this)),
      readButton_(new QPushButton(QStringLiteral("Read"), this)), result_(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Readback"));
    setObjectName(QStringLiteral("readbackDialog"));
    modeList_->setObjectName(QStringLiteral("readbackMode"));
    adcList_->setObjectName(QStringLiteral("adcMode"));
    readButton_->setObjectName(QStringLiteral("read"));
    result_->setObjectName(QStringLiteral("result"));
    result_->setToolTip(QStringLiteral("The value read back, decoded for the mode"));
    result_->setReadOnly(true);
    // The width is measured in the field's own font, with 24 pixels added for what surrounds the
    // text.
    result_->setMinimumWidth(
        QFontMetrics(result_->font())
            .horizontalAdvance(QStringLiteral("RSSI level 127, filter gain 3, LNA gain 3")) +
        24);
    addTexts(modeList_, kReadbackModeTexts);
    addTexts(adcList_, kAdcModeTexts);
    modeList_->setCurrentIndex(0);
    adcList_->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, so modeChosen does not run for the starting mode 0
    // and the state is set here.
    adcList_->setEnabled(false);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    close->setAutoDefault(false);
    readButton_->setDefault(true);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Readback mode"), modeList_);
    form->addRow(QStringLiteral("ADC mode"), adcList_);
    auto *readRow = new QHBoxLayout;
    readRow->addWidget(readButton_);
    readRow->addWidget(result_, 1);
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(readRow);
    layout->addLayout(closeRow);

    connect(modeList_, &QComboBox::activated, this, &ReadbackDialog::modeChosen);
    connect(readButton_, &QPushButton::clicked, this, &ReadbackDialog::read);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void ReadbackDialog::modeChosen(int mode) { adcList_->setEnabled(adcModeListEnabled(mode)); }

void ReadbackDialog::read()
{
    // The ADC position is passed even while its list is disabled. ok is not looked at: a failed
    // read's text also replaces an older reading.
    const ReadbackResult result =
        link_.readback(modeList_->currentIndex(), adcList_->currentIndex());
    result_->setText(qs(result.text));
}

}  // namespace synthdesk::gui
