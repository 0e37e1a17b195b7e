// The Qt message-box handler: a box asked for on any thread shows on the GUI
// thread and returns the button the user clicked.

#include <platform/qt/message_box_qt.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using platform::MessageAnswer;
using platform::MessageBoxRequest;
using platform::MessageButtons;
using platform::MessageIcon;

// The program's application object (test_application.cpp owns it).
QApplication &app() { return *qobject_cast<QApplication *>(QCoreApplication::instance()); }

// Clicks the button with the given text on the first message box that shows.
void answer_next_box(const QString &button_text, QString *seen_title, QString *seen_text)
{
    // On the heap and owned by the application, because the timer must go on after this function
    // returns. The lambda copies the two pointers, so the strings they point to must live until
    // the box is answered.
    auto *timer = new QTimer(&app());
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            *seen_title = box->windowTitle();
            *seen_text = box->text();
            for (QAbstractButton *b : box->buttons()) {
                // Button texts can carry a mnemonic mark, so "&No" is compared as "No".
                if (b->text().remove('&') == button_text) {
                    // Stopped before the click, so no further tick can answer a second box.
                    // Deletion is deferred because this code runs inside the timer's own signal.
                    timer->deleteLater();
                    timer->stop();
                    b->click();
                    return;
                }
            }
        }
    });
    timer->start(10);
}

// The test's main thread plays the GUI thread and the worker is the caller that blocks in
// show_message_box.
TEST(QtMessageBox, BoxFromAnotherThreadShowsOnGuiThreadAndBlocksUntilAnswered)
{
    app();
    platform::qt::install_qt_message_box_handler();
    QString title, text;
    answer_next_box("No", &title, &text);

    std::atomic<bool> answered{false};
    MessageAnswer answer = MessageAnswer::Ok;
    std::thread worker([&] {
        MessageBoxRequest r;
        r.text = "open() failed:\nUSB device not found";
        r.title = "RPC error";
        r.icon = MessageIcon::Warning;
        r.buttons = MessageButtons::YesNo;
        answer = platform::show_message_box(r);
        answered = true;
    });
    QElapsedTimer clock;
    clock.start();
    // The worker's box can only show while this thread handles events, so the loop pumps them
    // before join().
    while (!answered && clock.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    platform::set_message_box_handler(nullptr);

    ASSERT_TRUE(answered);
    EXPECT_EQ(answer, MessageAnswer::No);
    EXPECT_EQ(title, "RPC error");
    EXPECT_EQ(text, "open() failed:\nUSB device not found");
}

TEST(QtMessageBox, BoxOnGuiThreadReturnsTheButtonClicked)
{
    app();
    platform::qt::install_qt_message_box_handler();
    QString title, text;
    // Armed before the call, because show_message_box holds this thread until the box is answered;
    // the timer then fires from the box's own event loop.
    answer_next_box("Retry", &title, &text);
    // Cancel is passed as the last argument, so a result of Retry shows that the click decided.
    const MessageAnswer a =
        platform::show_message_box(nullptr, "text", "Error", MessageIcon::Error,
                                   MessageButtons::RetryCancel, MessageAnswer::Cancel);
    platform::set_message_box_handler(nullptr);
    EXPECT_EQ(a, MessageAnswer::Retry);
    EXPECT_EQ(title, "Error");
}

}  // namespace
