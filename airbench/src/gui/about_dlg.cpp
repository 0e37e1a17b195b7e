#include "about_dlg.h"

#include <airbench/board_info.h>

#include <platform/qt/application.h>

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace airbench::gui {

namespace {

constexpr const char *kCopyright = "Copyright (c) 2026 The TRX5590 evaluation suite authors";

constexpr const char *kLicence =
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this "
    "software and associated documentation files (the \"Software\"), to deal in the Software "
    "without restriction, including without limitation the rights to use, copy, modify, merge, "
    "publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons "
    "to whom the Software is furnished to do so, subject to the following conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all copies or "
    "substantial portions of the Software.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, "
    "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR "
    "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE "
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR "
    "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
    "DEALINGS IN THE SOFTWARE.";

QLabel *named(QLabel *label, const char *name)
{
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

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

    // What a bug report needs: this program's version and the board's.
    const BoardInfo board = board_info();
    auto *facts = new QVBoxLayout;
    facts->addWidget(name);
    facts->addWidget(named(new QLabel(QString::fromLatin1("Version " TRX_VERSION)), "version"));
    facts->addWidget(named(
        new QLabel(QStringLiteral("Board: ") + QString::fromStdString(board_name(board.device))),
        "board"));
    facts->addWidget(named(
        new QLabel(QStringLiteral("Firmware: ") + QString::fromStdString(firmware_text(board))),
        "firmware"));
    facts->addWidget(named(
        new QLabel(QStringLiteral("MIT License. ") + QString::fromLatin1(kCopyright)), "licence"));

    auto *licence = new QPlainTextEdit(QString::fromLatin1(kLicence));
    licence->setObjectName(QStringLiteral("licence_text"));
    licence->setReadOnly(true);
    licence->setFixedSize(440, 150);

    auto *row = new QHBoxLayout;
    row->addWidget(picture, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addLayout(facts, 1);
    row->addWidget(buttons, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(licence);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace airbench::gui
