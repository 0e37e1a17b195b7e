// The Qt message-box service as Synthdesk installs it, asked from a thread
// other than the GUI thread. Under ThreadSanitizer this also checks that the
// request's hand-over to the GUI thread is ordered by a lock it can see.

#include <platform/qt/message_box_qt.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

// Answers every visible box with the button named in its text's last word
// and records the texts in the order the boxes appeared.
void answer_boxes(std::vector<std::string> &texts)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        const QString text = box->text();
        texts.push_back(text.toStdString());
        const QString wanted = text.section(' ', -1);
        for (QAbstractButton *b : box->buttons()) {
            if (b->text().remove('&') == wanted) {
                b->click();
                break;
            }
        }
    }
}

TEST(QtMessageBoxFromAnotherThread, EachBoxShowsItsOwnTextAndReturnsItsAnswer)
{
    platform::qt::install_qt_message_box_handler();
    const std::vector<std::pair<std::string, MessageAnswer>> asked = {
        {"first: Yes", MessageAnswer::Yes},
        {"second: No", MessageAnswer::No},
        {"third, a longer text that no small-string buffer holds: Cancel", MessageAnswer::Cancel},
    };
    std::vector<MessageAnswer> answers;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (const auto &[text, expected] : asked)
            answers.push_back(
                platform::show_message_box(nullptr, text, "Question", MessageIcon::Question,
                                           MessageButtons::YesNoCancel, MessageAnswer::Yes));
        finished = true;
    });
    std::vector<std::string> shown;
    QElapsedTimer clock;
    clock.start();
    while (!finished && clock.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        answer_boxes(shown);
    }
    worker.join();
    platform::set_message_box_handler(nullptr);

    ASSERT_TRUE(finished);
    ASSERT_EQ(answers.size(), asked.size());
    ASSERT_EQ(shown.size(), asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(asked[i].first);
        EXPECT_EQ(shown[i], asked[i].first);
        EXPECT_EQ(answers[i], asked[i].second);
    }
}

}  // namespace
