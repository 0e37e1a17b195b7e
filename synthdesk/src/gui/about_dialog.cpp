#include "about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <cmath>

namespace synthdesk::gui {

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x1f, 0x4e, 0x79));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        // One period and a half of a carrier: a tuning program's mark.
        QPainterPath wave;
        const double margin = size * 0.15;
        const double width = size - 2 * margin;
        for (int i = 0; i <= 48; ++i) {
            const double x = margin + width * i / 48.0;
            const double y = size / 2.0 - size * 0.28 * std::sin(3 * M_PI * i / 48.0);
            if (i == 0)
                wave.moveTo(x, y);
            else
                wave.lineTo(x, y);
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0xff, 0xc0, 0x20), std::max(1.5, size / 12.0)));
        painter.drawPath(wave);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Synthdesk"));
    setObjectName(QStringLiteral("aboutSynthdesk"));
    auto *iconLabel = new QLabel(this);
    iconLabel->setPixmap(programIcon().pixmap(48, 48));
    auto *text = new QLabel(QStringLiteral("<b>Synthdesk</b><br>"
                                           "Register tuning for the TRX5590 transceiver"),
                            this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *row = new QHBoxLayout;
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace synthdesk::gui
