/*
 * Checks the event log model and the functions that write to it. An appended line is kept in a
 * list of at most 201 and also queued as an operation for a view, which takes the queue under the
 * model's lock and is told to resync when it has fallen too far behind. The log_message family
 * adds a prefix, cuts the line and appends it to the one shared log, so the tests that use it
 * reset that log first. The last two tests bring in other threads, to hold the lock or to write at
 * once.
 */
#include <airbench/event_log.h>
#include <airbench/log_file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

using airbench::EventLogModel;
using airbench::LogViewOp;

TEST(EventLogModel, HoldsAtMost201LinesTheOldestGoingFirst)
{
    EventLogModel model;
    std::vector<LogViewOp> ops;
    {
        // append_line is called below while this thread already holds the lock, so it must not
        // block on its own caller.
        std::lock_guard<airbench::TimedMutex> hold(model.lock());
        for (int i = 1; i <= 250; ++i) {
            model.append_line("line " + std::to_string(i));
            // Starts as true so that the check below proves the call itself clears it. Draining
            // after each append keeps a backlog from building up.
            bool resync = true;
            for (LogViewOp &op : model.take_view_ops_locked(&resync))
                ops.push_back(std::move(op));
            EXPECT_FALSE(resync);
        }
    }
    EXPECT_EQ(model.line_count(), 201);
    const std::vector<std::string> lines = model.lines();
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines.front(), "line 50");
    EXPECT_EQ(lines.back(), "line 250");

    ASSERT_EQ(ops.size(), 250u);
    // The first line has nothing before it to be separated from; later ones need a break.
    EXPECT_FALSE(ops[0].line_break);
    EXPECT_TRUE(ops[1].line_break);
    // The 201st append removes nothing; from the 202nd on each removes one.
    EXPECT_FALSE(ops[200].remove_oldest);
    EXPECT_TRUE(ops[201].remove_oldest);
    EXPECT_TRUE(ops[249].remove_oldest);
    EXPECT_EQ(ops[249].line, "line 250");
}

TEST(EventLogModel, NotifiesOnlyWhenTheViewHadNothingPendingAndResyncsAfterABacklog)
{
    EventLogModel model;
    int notified = 0;
    model.set_view_notifier([&] { ++notified; });
    std::lock_guard<airbench::TimedMutex> hold(model.lock());
    model.append_line("a");
    model.append_line("b");
    // "a" found nothing pending and notified; "b" joined a queue the view had already been told
    // about.
    EXPECT_EQ(notified, 1);
    bool resync = false;
    EXPECT_EQ(model.take_view_ops_locked(&resync).size(), 2u);
    model.append_line("c");
    // The drain above emptied the queue, so the next append has to notify again, or the view would
    // never come back for it.
    EXPECT_EQ(notified, 2);

    // A view that never drains is told to copy the lines instead.
    for (int i = 0; i < 20000; ++i)
        model.append_line("x");
    // After the overflow no operations are handed out, not even the early ones; the view has to
    // rebuild itself from the 201 lines still held.
    EXPECT_TRUE(model.take_view_ops_locked(&resync).empty());
    EXPECT_TRUE(resync);
    EXPECT_EQ(model.line_count_locked(), 201);
}

TEST(LogMessage, PrefixesAndCutsTo1023Characters)
{
    airbench::event_log().reset();
    airbench::log_message("", "plain");
    airbench::log_request("req");
    airbench::log_result("res");
    airbench::log_error("err");
    airbench::log_event("evt");
    airbench::log_info("inf");
    airbench::log_info(std::string(2000, 'z'));
    const std::vector<std::string> lines = airbench::event_log().lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "plain");
    EXPECT_EQ(lines[1], ">> req");
    EXPECT_EQ(lines[2], "<< res");
    EXPECT_EQ(lines[3], "!! err");
    EXPECT_EQ(lines[4], "-- evt");
    EXPECT_EQ(lines[5], "   inf");
    // The limit includes the prefix: 3 characters of it and 1020 of the text make 1023.
    EXPECT_EQ(lines[6], "   " + std::string(1020, 'z'));
}

TEST(LogMessage, LineIsDroppedFromTheWindowWhenTheLockStaysTaken)
{
    airbench::event_log().reset();
    std::atomic<bool> held{false};
    std::thread holder([&] {
        std::lock_guard<airbench::TimedMutex> hold(airbench::event_log().lock());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    });
    // Waits until the other thread really has the lock; otherwise log_info could get in first and
    // the line would be kept.
    while (!held)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    airbench::log_info("lost");
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.join();
    // The call must wait for a while and then give up before the 1600 ms hold ends, or the line
    // would still be appended. That puts its time-out between 900 and 1600 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_TRUE(airbench::event_log().lines().empty());
}

// The interface, scheduler and polling threads log at once while the view
// drains; every line must arrive whole, once, in each thread's order.
TEST(LogMessage, FloodFromThreeThreadsLosesAndInterleavesNothing)
{
    EventLogModel &log = airbench::event_log();
    log.reset();
    constexpr int kThreads = 3;
    constexpr int kLines = 3000;
    std::atomic<int> running{kThreads};
    std::vector<std::string> seen;
    int removals = 0;
    std::thread view([&] {
        for (;;) {
            // Read before the drain, not after it. A writer counts itself out only after its last
            // append, so a zero seen here means that the drain below takes everything left; read
            // afterwards, lines appended in between would be lost.
            const bool last = running == 0;
            {
                std::lock_guard<airbench::TimedMutex> hold(log.lock());
                bool resync = false;
                for (LogViewOp &op : log.take_view_ops_locked(&resync)) {
                    // The flag adds 1 for each operation that drops the oldest line and 0
                    // otherwise.
                    removals += op.remove_oldest;
                    seen.push_back(std::move(op.line));
                }
                // A resync would mean that queued lines were discarded, and seen would no longer
                // be complete.
                EXPECT_FALSE(resync);
            }
            if (last)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            // The tail is 40 copies of the thread's own letter, so a line mixed from two threads
            // shows up as a wrong or uneven tail.
            for (int i = 0; i < kLines; ++i)
                airbench::log_event("thread " + std::to_string(t) + " line " + std::to_string(i) +
                                    std::string(40, char('a' + t)));
            --running;
        });
    }
    for (auto &w : writers)
        w.join();
    view.join();

    ASSERT_EQ(seen.size(), size_t(kThreads * kLines));
    std::map<int, int> next;
    for (const std::string &line : seen) {
        int t = -1, i = -1;
        char tail[64] = {};
        // %d stops at the first letter, which splits the number from the tail, and the width 63
        // leaves room in tail for the terminator.
        ASSERT_EQ(std::sscanf(line.c_str(), "-- thread %d line %d%63s", &t, &i, tail), 3) << line;
        ASSERT_EQ(std::string(tail), std::string(40, char('a' + t))) << line;
        // A missing entry in next starts at 0, so each thread's numbers must run from 0 without a
        // gap or repeat; threads may alternate freely.
        ASSERT_EQ(i, next[t]) << "out of order: " << line;
        ++next[t];
    }
    EXPECT_EQ(log.line_count(), 201);
    // 9000 lines were appended and 201 remain, so the view must have been told of 8799 removals.
    EXPECT_EQ(removals, kThreads * kLines - 201);
    EXPECT_EQ(log.lines().back(), seen.back());
}

}  // namespace
