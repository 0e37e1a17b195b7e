#include "info_box.h"
#include "window_support.h"

#include <QScrollBar>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <thread>

namespace {

using airbench::EventLogModel;
using airbench::gui::CInfoBox;

void append(EventLogModel &model, const std::string &line)
{
    // The model is appended to under its own lock, which is released on return, before a test goes
    // on to call follow_model().
    std::lock_guard<airbench::TimedMutex> hold(model.lock());
    model.append_line(line);
}

// Appends "line <first>" to "line <last>".
void append_lines(EventLogModel &model, int first, int last)
{
    for (int i = first; i <= last; ++i)
        append(model, "line " + std::to_string(i));
}

TEST(CInfoBox, ShowsAtMost201LinesAndFollowsTheNewest)
{
    airbench::testing::app();
    EventLogModel model;
    CInfoBox box(model);
    box.resize(400, 200);
    box.show();
    append_lines(model, 1, 250);
    box.follow_model();
    EXPECT_EQ(box.document()->blockCount(), 201);
    EXPECT_EQ(box.document()->firstBlock().text(), "line 50");
    EXPECT_EQ(box.document()->lastBlock().text(), "line 250");
    EXPECT_FALSE(box.document()->isUndoAvailable());
    EXPECT_EQ(box.verticalScrollBar()->value(), box.verticalScrollBar()->maximum());
}

TEST(CInfoBox, UserEditsDoNotChangeTheCountTheProgramKeeps)
{
    airbench::testing::app();
    EventLogModel model;
    CInfoBox box(model);
    append_lines(model, 1, 201);
    box.follow_model();
    // The user deletes everything but one line; the next program line still
    // removes the control's first line, as the program's count says.
    box.setPlainText("typed");
    append(model, "line 202");
    box.follow_model();
    EXPECT_EQ(box.toPlainText(), "typed\nline 202");
    append(model, "line 203");
    box.follow_model();
    EXPECT_EQ(box.toPlainText(), "line 202\nline 203");
    EXPECT_EQ(model.line_count(), 201);
}

// Lines that came together go in as one edit: the view holds what one append
// at a time would give it, and a user who scrolled up keeps reading the same
// lines while new ones arrive below.
TEST(CInfoBox, ABatchGivesWhatAppendsOneAtATimeGiveAndLeavesAScrolledUpViewAlone)
{
    airbench::testing::app();
    EventLogModel model;
    CInfoBox box(model);
    box.resize(400, 200);
    box.show();
    append_lines(model, 1, 150);
    box.follow_model();
    QScrollBar *bar = box.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 20);
    bar->setValue(10);
    const QString top = box.document()->findBlockByNumber(10).text();
    append_lines(model, 151, 230);  // 29 of the oldest go
    box.follow_model();
    EXPECT_EQ(box.document()->blockCount(), 201);
    EXPECT_EQ(box.document()->firstBlock().text(), "line 30");
    EXPECT_EQ(box.document()->lastBlock().text(), "line 230");
    // The removal took lines above the ones shown; those stay at the top.
    EXPECT_EQ(top, "line 11");
    EXPECT_EQ(bar->value(), 0);  // line 11 was among those removed
    bar->setValue(50);
    const int shown = box.document()->findBlockByNumber(50).text().mid(5).toInt();
    append(model, "line 231");
    append(model, "line 232");
    box.follow_model();
    EXPECT_EQ(box.document()->findBlockByNumber(bar->value()).text(),
              QStringLiteral("line %1").arg(shown));
    // At the end the view follows again.
    bar->setValue(bar->maximum());
    append(model, "line 233");
    box.follow_model();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(box.document()->lastBlock().text(), "line 233");
}

// A flood from another thread reaches the view in few batches, not one
// replay per line.
TEST(CInfoBox, AFloodOfLinesArrivesInBatches)
{
    airbench::testing::app();
    EventLogModel model;
    CInfoBox box(model);
    int replays = 0;
    QObject::connect(box.document(), &QTextDocument::contentsChange,
                     [&](int, int, int) { ++replays; });
    std::thread other([&] { append_lines(model, 1, 1000); });
    other.join();
    EXPECT_TRUE(airbench::testing::serve_until(
        [&] { return box.document()->lastBlock().text() == "line 1000"; }, 5000));
    EXPECT_EQ(box.document()->blockCount(), 201);
    EXPECT_LT(replays, 100);
}

TEST(CInfoBox, LinesFromAnotherThreadArriveThroughTheEventLoop)
{
    airbench::testing::app();
    EventLogModel model;
    CInfoBox box(model);
    std::thread other([&] { append(model, "from elsewhere"); });
    other.join();
    // After join() the line is in the model, but no events have run on this thread yet, so the box
    // is still empty.
    EXPECT_TRUE(box.toPlainText().isEmpty());
    EXPECT_TRUE(airbench::testing::serve_until(
        [&] { return box.toPlainText() == "from elsewhere"; }, 5000));
}

}  // namespace
