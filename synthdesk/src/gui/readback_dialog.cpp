#include "readback_dialog.h"

#include "qt_text.h"

#include <remcall/remcall.h>
#include <trx5590/readback.h>
#include <trx5590/register_image.h>

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace synthdesk::gui {

using namespace trx5590;

ReadbackDialog::ReadbackDialog(RegisterImage &image, QWidget *parent)
    : QDialog(parent), image_(image), modeList_(new QComboBox(this)), adcList_(new QComboBox(this)),
      readButton_(new QPushButton(QStringLiteral("Read"), this)), result_(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Readback"));
    setObjectName(QStringLiteral("readbackDialog"));
    modeList_->setObjectName(QStringLiteral("readbackMode"));
    adcList_->setObjectName(QStringLiteral("adcMode"));
    readButton_->setObjectName(QStringLiteral("read"));
    result_->setObjectName(QStringLiteral("result"));
    result_->setReadOnly(true);
    result_->setMinimumWidth(
        QFontMetrics(result_->font())
            .horizontalAdvance(QStringLiteral("RSSI level 127, filter gain 3, LNA gain 3")) +
        24);
    addTexts(modeList_, kReadbackModeTexts);
    addTexts(adcList_, kAdcModeTexts);
    modeList_->setCurrentIndex(0);
    adcList_->setCurrentIndex(0);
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
    const int mode = modeList_->currentIndex();
    const int input = adcList_->currentIndex();
    const uint8_t request = readbackRequest(mode, input);
    recordReadbackRequest(image_, request);
    const TRX5590_REG_T value = dd_read_5590_reg(request);
    result_->setText(qs(decodeReadback(mode, input, value.word)));
}

}  // namespace synthdesk::gui
