// The About box both programs show: what a program gives it is what it
// shows, named lines can be found and selected, the licence box only when a
// licence text is given.

#include <platform/qt/about_dialog.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The source is 64 by 64, larger than the 48 the test asks for, so the size check sees the box's
// scaling and not the picture's own size.
QIcon square_icon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::blue);
    return QIcon(pixmap);
}

TEST(AboutDialog, ShowsTheProgramsLinesInOrderAndTheLicenceOnlyWhenGiven)
{
    for (const bool with_licence : {true, false}) {
        SCOPED_TRACE(with_licence ? "with licence" : "without licence");
        platform::qt::AboutContent content;
        content.program = QStringLiteral("Tool");
        content.icon = square_icon();
        content.icon_size = 48;
        // The first line has an empty name and the second is named "version", the name findChild
        // looks up below.
        content.lines = {{QStringLiteral("Tool"), {}},
                         {QStringLiteral("Version 1"), QStringLiteral("version")}};
        if (with_licence)
            content.licence_text = QStringLiteral("Permission is granted.");
        platform::qt::AboutDialog box(content);

        EXPECT_EQ(box.windowTitle(), "About Tool");
        EXPECT_EQ(box.objectName(), "aboutTool");
        QStringList texts;
        QSize picture;
        // The picture sits in a QLabel too, so a label with a pixmap counts as the picture and the
        // others as text. The texts keep the order findChildren returns, which is how the order of
        // lines gets checked.
        for (QLabel *l : box.findChildren<QLabel *>()) {
            if (!l->pixmap().isNull())
                picture = l->pixmap().size();
            else
                texts << l->text();
        }
        EXPECT_EQ(texts, (QStringList{"Tool", "Version 1"}));
        EXPECT_EQ(picture, QSize(48, 48));
        auto *version = box.findChild<QLabel *>(QStringLiteral("version"));
        ASSERT_NE(version, nullptr);
        EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByMouse);
        auto *licence = box.findChild<QPlainTextEdit *>(QStringLiteral("licence_text"));
        // Null is the right answer on the pass without a licence, hence the test of the pointer
        // before its use.
        ASSERT_EQ(licence != nullptr, with_licence);
        if (licence) {
            EXPECT_EQ(licence->toPlainText(), "Permission is granted.");
            EXPECT_TRUE(licence->isReadOnly());
        }

        auto *ok = box.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        ASSERT_NE(ok, nullptr);
        box.show();
        // The box is shown without exec(), so nothing blocks here, and click() has run its slots
        // by the time result() is read.
        ok->click();
        EXPECT_EQ(box.result(), QDialog::Accepted);
    }
}

}  // namespace
