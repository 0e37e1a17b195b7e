/*
 * Exercises threads, sleeping and errno texts through their public functions. The thread tests use
 * promises as gates, so their order rests on signals and generous time limits rather than on exact
 * timing.
 */
#include <platform/message_queue.h>
#include <platform/system_error.h>
#include <platform/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>

using platform::Thread;
using platform::ThreadId;

TEST(Thread, TimedJoinReportsWhetherTheFunctionEnded)
{
    // The thread blocks on this gate, so the short join has to time out, and only set_value() lets
    // the long one succeed.
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::atomic<ThreadId> seen_id{0};
    int error = -1;
    auto t = Thread::start(
        [&, gate] {
            seen_id = platform::current_thread_id();
            gate.wait();
        },
        &error);
    ASSERT_TRUE(t);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(t->join_for(30));
    EXPECT_FALSE(t->finished());
    go.set_value();
    EXPECT_TRUE(t->join_for(5000));
    EXPECT_TRUE(t->finished());
    // Read after the successful join, when the thread has certainly stored its id.
    EXPECT_EQ(seen_id.load(), t->id());
    EXPECT_NE(t->id(), 0u);
    EXPECT_NE(t->id(), platform::current_thread_id());
    EXPECT_TRUE(t->join_for(0)) << "joining an ended thread again is harmless";
}

TEST(Thread, AnUnjoinedThreadRunsOnAfterItsObjectIsGone)
{
    // Shared ownership keeps the promise alive for the thread, whose lambda holds its own copy
    // after the inner scope has ended.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    {
        auto t = Thread::start(
            [done] {
                platform::sleep_ms(20);
                done->set_value();
            },
            nullptr);
        ASSERT_TRUE(t);
    }
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(Thread, SleepWaitsAtLeastTheTimeAndNotAtAllForZeroOrLess)
{
    auto start = std::chrono::steady_clock::now();
    platform::sleep_ms(20);
    // A steady clock cannot be set back, so the lower bound holds even if the system time changes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    start = std::chrono::steady_clock::now();
    platform::sleep_ms(0);
    platform::sleep_ms(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(SystemError, TextOfErrnoValues)
{
    EXPECT_EQ(platform::system_error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(platform::system_error_text(EMFILE), "Too many open files");
    // An unknown number has no fixed text, so the test only asks that the number itself appears.
    EXPECT_NE(platform::system_error_text(123456).find("123456"), std::string::npos);
    errno = EBUSY;
    EXPECT_EQ(platform::last_system_error(), EBUSY);
}
