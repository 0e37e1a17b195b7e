/*
 * Builds a fixed-size dialog once, in its constructor, from content that is only read there. A top
 * row holds the picture, the fact lines and the OK button, and a licence box joins below only when
 * there is text for it.
 */
#include <platform/qt/about_dialog.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace platform::qt {

AboutDialog::AboutDialog(const AboutContent &content, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About ") + content.program);
    setObjectName(QStringLiteral("about") + content.program);
    // The widgets start without a parent; the dialog becomes their owner once their layouts are
    // attached to the one installed on it.
    auto *picture = new QLabel;
    picture->setPixmap(content.icon.pixmap(content.icon_size, content.icon_size));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *facts = new QVBoxLayout;
    for (const AboutContent::Line &line : content.lines) {
        auto *label = new QLabel(line.text);
        if (!line.object_name.isEmpty()) {
            label->setObjectName(line.object_name);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        facts->addWidget(label);
    }

    auto *row = new QHBoxLayout;
    row->addWidget(picture, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addLayout(facts, 1);
    row->addWidget(buttons, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    if (!content.licence_text.isEmpty()) {
        auto *licence = new QPlainTextEdit(content.licence_text);
        licence->setObjectName(QStringLiteral("licence_text"));
        licence->setReadOnly(true);
        licence->setFixedSize(440, 150);
        layout->addWidget(licence);
    }
    // The dialog takes its layout's size hint and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace platform::qt
