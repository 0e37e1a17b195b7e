#include "about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

namespace airbench::gui {

namespace {

QPixmap draw_icon(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 32.0;
    p.setBrush(QColor(0x20, 0x4a, 0x87));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1 * s, 1 * s, 30 * s, 30 * s), 5 * s, 5 * s);
    // A mast radiating waves.
    QPen pen(Qt::white, 2.2 * s, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(16 * s, 14 * s), QPointF(16 * s, 27 * s));
    p.drawLine(QPointF(11 * s, 27 * s), QPointF(21 * s, 27 * s));
    for (int r = 4; r <= 10; r += 3) {
        const QRectF arc(16 * s - r * s, 13 * s - r * s, 2 * r * s, 2 * r * s);
        p.drawArc(arc, 30 * 16, 120 * 16);
    }
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16 * s, 13 * s), 1.6 * s, 1.6 * s);
    return pm;
}

}  // namespace

QIcon airbench_icon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(draw_icon(size));
    return icon;
}

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Airbench"));
    auto *picture = new QLabel;
    picture->setPixmap(airbench_icon().pixmap(32, 32));
    auto *name = new QLabel(QStringLiteral("Airbench"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *row = new QHBoxLayout;
    row->addWidget(picture);
    row->addSpacing(12);
    row->addWidget(name, 1);
    row->addWidget(buttons, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace airbench::gui
