#pragma once

// Shared set-up of the window tests: one QApplication per test process (on
// the offscreen platform), the main window shown and active, message boxes
// recorded instead of shown, and helpers to find widgets and answer modal
// dialogs.

#include "main_dialog.h"

#include <platform/qt/file_dialog.h>
#include <platform/testing/recording_message_box.h>
#include <platform/testing/temp_dir.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace synthdesk::gui::testing {

using platform::testing::read_file;

// Clicks into the field and types over its text; the field keeps the focus.
void typeInto(QLineEdit *field, const QString &typed);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    template <typename T>
    T *find(const char *name) const
    {
        T *widget = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget " << name;
        return widget;
    }
    QLineEdit *registerBox(int n) const;
    QString text(const char *name) const;

    // Types text into a field and moves the focus away from it, as leaving
    // the field with the mouse or Tab does.
    void typeAndLeave(QLineEdit *field, const QString &typed, QWidget *next = nullptr);

    // Clicks the button and, while the modal dialog it opens runs, calls
    // interact with it. interact must end the dialog (accept/reject).
    template <typename Dialog>
    void withDialog(QWidget *button, const std::function<void(Dialog &)> &interact)
    {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "no modal dialog of the expected kind";
            seen = true;
            // Focus moves only count in the active window.
            dialog->activateWindow();
            EXPECT_TRUE(waitForActive(dialog));
            interact(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        clickButton(button);
        EXPECT_TRUE(seen);
    }

    void clickButton(QWidget *button);
    static bool waitForActive(QWidget *window);

    // Shows the Readback dialog, reads the mode and returns the result line;
    // the main window is active again afterwards.
    QString readBack(int mode);

    std::unique_ptr<platform::testing::RecordingMessageBox> boxes;
    std::unique_ptr<MainDialog> window;
};

// The window with its file dialogs answered by `answer` (nothing: the user
// cancelled) chosen with the filter `answerFilter` shown, and every request
// kept, files in a temporary folder.
class FileDialogTest : public WindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
    std::optional<std::string> answer;
    size_t answerFilter = 0;
    std::vector<platform::qt::FileDialogRequest> requests;

private:
    platform::qt::FileDialogHandler previous_;
};

}  // namespace synthdesk::gui::testing
