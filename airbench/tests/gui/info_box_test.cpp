/*
 * Checks that a text box mirrors an event log model: how many lines it keeps, what it does after
 * its text was changed behind its back, and how lines from another thread reach it. Two tests
 * append and then call follow_model() themselves; the last leaves the update to the event loop.
 */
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

TEST(CInfoBox, ShowsAtMost201LinesAndFollowsTheNewest)
{
    airbench::testing::app();
    EventLogModel model;
    CInfoBox box(model);
    box.resize(400, 200);
    box.show();
    for (int i = 1; i <= 250; ++i)
        append(model, "line " + std::to_string(i));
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
    for (int i = 1; i <= 201; ++i)
        append(model, "line " + std::to_string(i));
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
