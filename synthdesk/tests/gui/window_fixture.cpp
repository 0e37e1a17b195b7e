#include "window_fixture.h"

#include "readback_dialog.h"

#include <pipelane/pipelane.h>
#include <platform/qt/testing/test_application.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <clocale>

namespace synthdesk::gui::testing {

namespace {

// The application lives for the whole test process; each test's window is
// created and destroyed inside it. With TRX_TEST_CADENCE=fast (the suite's
// second pass) every link opens at the fast cadence, as with --fast-link.
[[maybe_unused]] ::testing::Environment *const kQt = ::testing::AddGlobalTestEnvironment(
    new platform::qt::testing::TestApplication("synthdesk_gui_tests", [] {
        // As the program does: number texts with a decimal point.
        std::setlocale(LC_NUMERIC, "C");
        if (qgetenv("TRX_TEST_CADENCE") == "fast") {
            ASSERT_EQ(PlUsbSetCadence(PL_USB_CADENCE_FAST), PL_USB_OK);
        }
    }));

}  // namespace

void WindowTest::SetUp()
{
    boxes = std::make_unique<platform::testing::RecordingMessageBox>();
    window = std::make_unique<MainDialog>();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

void WindowTest::TearDown()
{
    window.reset();
    boxes.reset();
}

QLineEdit *WindowTest::registerBox(int n) const
{
    return find<QLineEdit>(QStringLiteral("register%1").arg(n).toLatin1().constData());
}

QString WindowTest::text(const char *name) const
{
    QLineEdit *edit = find<QLineEdit>(name);
    return edit ? edit->text() : QString();
}

void typeInto(QLineEdit *field, const QString &typed)
{
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    QTest::keyClicks(field, typed);
}

void WindowTest::typeAndLeave(QLineEdit *field, const QString &typed, QWidget *next)
{
    typeInto(field, typed);
    if (next == nullptr)
        next = find<QWidget>("exit");
    next->setFocus(Qt::TabFocusReason);
}

bool WindowTest::waitForActive(QWidget *window)
{
    // The offscreen platform does not hand activation to a dialog opened
    // over an active window by itself.
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window) && QApplication::activeWindow() == window;
}

void WindowTest::clickButton(QWidget *button) { QTest::mouseClick(button, Qt::LeftButton); }

void FileDialogTest::SetUp()
{
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    platform::qt::forget_file_dialog_folders();
    previous_ =
        platform::qt::set_file_dialog_handler([this](const platform::qt::FileDialogRequest &request)
                                                  -> std::optional<platform::qt::FileDialogChoice> {
            requests.push_back(request);
            if (!answer)
                return std::nullopt;
            return platform::qt::FileDialogChoice(*answer, answerFilter);
        });
}

void FileDialogTest::TearDown()
{
    platform::qt::set_file_dialog_handler(std::move(previous_));
    WindowTest::TearDown();
}

QString WindowTest::readBack(int mode)
{
    QString shown;
    withDialog<ReadbackDialog>(find<QPushButton>("readback"), [&](ReadbackDialog &dialog) {
        auto *modes = dialog.findChild<QComboBox *>("readbackMode");
        modes->setCurrentIndex(mode);
        emit modes->activated(mode);
        dialog.findChild<QPushButton *>("read")->click();
        shown = dialog.findChild<QLineEdit *>("result")->text();
        dialog.findChild<QPushButton *>("close")->click();
    });
    // Focus moves only count in the active window.
    EXPECT_TRUE(waitForActive(window.get()));
    return shown;
}

}  // namespace synthdesk::gui::testing
