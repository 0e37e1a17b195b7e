/*
 * Builds the small box that shows the program's icon and name beside an OK button, and supplies
 * that icon to other callers.
 */
#include "about_dlg.h"

#include <platform/qt/application.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace airbench::gui {

QIcon airbench_icon()
{
    return platform::qt::icon_from_svg(QStringLiteral(":/icons/org.trx5590.Airbench.svg"));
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
    // Once the row joins this layout, the dialog becomes the parent of the widgets created above
    // without one, so they are deleted with it.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace airbench::gui
