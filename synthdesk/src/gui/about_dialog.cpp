/*
 * Loads the program icon from the embedded SVG and builds the whole About dialog in its
 * constructor: the icon beside the text, with an OK button below that accepts and so closes the
 * dialog. The widgets are children of the dialog and are deleted with it.
 */
#include "about_dialog.h"

#include <platform/qt/application.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace synthdesk::gui {

QIcon programIcon()
{
    return platform::qt::icon_from_svg(QStringLiteral(":/icons/org.trx5590.Synthdesk.svg"));
}

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Synthdesk"));
    setObjectName(QStringLiteral("aboutSynthdesk"));
    auto *iconLabel = new QLabel(this);
    iconLabel->setPixmap(programIcon().pixmap(48, 48));
    auto *text = new QLabel(QStringLiteral("<b>Synthdesk</b><br>"
                                           "Register tuning for the TRX5590 transceiver<br><br>"
                                           "Version %1<br>"
                                           "Copyright (c) 2026 The TRX5590 evaluation suite "
                                           "authors<br>"
                                           "Released under the MIT License.")
                                .arg(QStringLiteral(TRX_VERSION)),
                            this);
    text->setObjectName(QStringLiteral("aboutText"));
    // Lets the user select the text with the mouse, for example to copy the version.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // Created without a parent; addLayout() below hands it to the dialog's main layout.
    auto *row = new QHBoxLayout;
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Holds the dialog at the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace synthdesk::gui
