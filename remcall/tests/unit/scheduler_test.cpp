#include "loop_runner.h"
#include "scheduler.h"

#include <platform/testing/recording_message_box.h>
#include <remcall/remcall.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

// Each TEST runs in a process of its own: the running flag, once cleared by
// rpc_shutdown, stays cleared for the life of the library.

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::testing::RecordingMessageBox;

std::atomic<int> g_calls[8];

// Distinct task functions that count their calls and return a fixed period.
template <int N, int16_t Result>
int16_t counting_task()
{
    ++g_calls[N];
    return Result;
}

// Named, so that they can stand inside test macros.
const SCHED_TASK_T task0_0 = counting_task<0, 0>;
const SCHED_TASK_T task0_1 = counting_task<0, 1>;
const SCHED_TASK_T task1_0 = counting_task<1, 0>;
const SCHED_TASK_T task1_1 = counting_task<1, 1>;
const SCHED_TASK_T task1_1000 = counting_task<1, 1000>;
const SCHED_TASK_T task1_5 = counting_task<1, 5>;
const SCHED_TASK_T task1_7 = counting_task<1, 7>;
const SCHED_TASK_T task2_1 = counting_task<2, 1>;
const SCHED_TASK_T task3_1 = counting_task<3, 1>;
const SCHED_TASK_T task4_1 = counting_task<4, 1>;

int occupied_slots(SCHED_TASK_T task)
{
    int n = 0;
    for (int i = 0; i < remcall::kTaskSlots; ++i)
        n += remcall::task_slot(i).task == task;
    return n;
}

int16_t countdown_of(SCHED_TASK_T task)
{
    for (int i = 0; i < remcall::kTaskSlots; ++i) {
        if (remcall::task_slot(i).task == task)
            return remcall::task_slot(i).countdown;
    }
    ADD_FAILURE() << "task not in table";
    return 0;
}

class RemcallScheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto &c : g_calls)
            c = 0;
        sched_initialise();
    }
    RecordingMessageBox boxes_;
};

TEST_F(RemcallScheduler, TableHoldsFourTasksAndRefusesAFifth)
{
    EXPECT_EQ(sched_add_task(task0_1, 10), 0);
    EXPECT_EQ(sched_add_task(task1_1, 10), 0);
    EXPECT_EQ(sched_add_task(task2_1, 10), 0);
    EXPECT_EQ(sched_add_task(task3_1, 10), 0);
    EXPECT_EQ(sched_add_task(task4_1, 10), 1);
    EXPECT_EQ(occupied_slots(task4_1), 0);
    // A present task can still be updated in a full table.
    EXPECT_EQ(sched_add_task(task2_1, 3), 0);
    EXPECT_EQ(countdown_of(task2_1), 3);

    // Purging frees the entry for the refused task; initialising empties all.
    sched_purge_task(task1_1);
    EXPECT_EQ(sched_add_task(task4_1, 10), 0);
    EXPECT_EQ(remcall::task_slot(1).task, task4_1);
    sched_initialise();
    for (int i = 0; i < remcall::kTaskSlots; ++i)
        EXPECT_EQ(remcall::task_slot(i).task, nullptr);
}

TEST_F(RemcallScheduler, AddingAPresentTaskUpdatesItsCountdownOnly)
{
    ASSERT_EQ(sched_add_task(task0_1, 20), 0);
    ASSERT_EQ(sched_add_task(task0_1, 5), 0);
    EXPECT_EQ(occupied_slots(task0_1), 1);
    EXPECT_EQ(countdown_of(task0_1), 5);
    EXPECT_EQ(g_calls[0], 0);

    // Period 0 on a present task runs it now and takes its result; a 0
    // result stays in the table with countdown 0 (runs on the next pass).
    ASSERT_EQ(sched_add_task(task0_1, 0), 0);
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(countdown_of(task0_1), 1);
    ASSERT_EQ(sched_add_task(task1_0, 9), 0);
    ASSERT_EQ(sched_add_task(task1_0, 0), 0);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(occupied_slots(task1_0), 1);
    EXPECT_EQ(countdown_of(task1_0), 0);
}

TEST_F(RemcallScheduler, PeriodZeroRunsTaskAtOnceAndKeepsItOnlyForNonzeroResult)
{
    ASSERT_EQ(sched_add_task(task0_0, 0), 0);
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(occupied_slots(task0_0), 0);

    ASSERT_EQ(sched_add_task(task1_7, 0), 0);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(countdown_of(task1_7), 7);
}

// Runs again after its 7 ticks, not on the loop's first pass.
Clock::time_point g_added;
std::atomic<int64_t> g_second_run_ms{-1};
int16_t seven_then_stop()
{
    if (++g_calls[0] == 1)
        return 7;
    g_second_run_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_added).count();
    rpc_shutdown();
    return 0;
}

TEST_F(RemcallScheduler, PeriodZeroTaskReturningSevenRunsAgainAfterSevenTicks)
{
    g_added = Clock::now();
    ASSERT_EQ(sched_add_task(seven_then_stop, 0), 0);
    LoopRunner loop;
    ASSERT_TRUE(loop.ended_within(5s));
    EXPECT_EQ(g_calls[0], 2);
    EXPECT_GE(g_second_run_ms.load(), 7 * remcall::kTickMs);
}

// With countdowns 30 and 50 the loop sleeps 30 ticks, runs the first task,
// and the second stands at 20 then.
std::atomic<int> g_second_countdown{-999};
int16_t second_of_pair() { return 50; }
int16_t first_of_pair()
{
    ++g_calls[0];
    g_second_countdown = countdown_of(second_of_pair);
    rpc_shutdown();
    return 0;
}

TEST_F(RemcallScheduler, CountdownsDropByTheWholeTicksSlept)
{
    ASSERT_EQ(sched_add_task(first_of_pair, 30), 0);
    ASSERT_EQ(sched_add_task(second_of_pair, 50), 0);
    const auto start = Clock::now();
    LoopRunner loop;
    ASSERT_TRUE(loop.ended_within(5s));
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_second_countdown.load(), 20);
    EXPECT_GE(Clock::now() - start, 30 * 10ms);
}

// A negative result runs the task again on the very next pass, no wait.
int16_t negative_three_times()
{
    if (++g_calls[0] < 3)
        return -1;
    rpc_shutdown();
    return 0;
}

TEST_F(RemcallScheduler, NegativeResultRunsAgainWithoutWaiting)
{
    ASSERT_EQ(sched_add_task(negative_three_times, 1), 0);
    // A long neighbour would make any wait obvious.
    ASSERT_EQ(sched_add_task(task1_1000, 1000), 0);
    LoopRunner loop;
    ASSERT_TRUE(loop.ended_within(2s));
    EXPECT_EQ(g_calls[0], 3);
    EXPECT_EQ(g_calls[1], 0);
}

TEST_F(RemcallScheduler, SleepOfNoTicksReturnsAtOnce)
{
    const auto start = Clock::now();
    EXPECT_EQ(remcall::sleepForNTicks(0), 0);
    EXPECT_EQ(remcall::sleepForNTicks(-5), 0);
    EXPECT_EQ(remcall::sleepForNTicks(INT16_MIN), 0);
    // A negative count taken as unsigned would wait minutes; the bound leaves
    // room for a busy machine that preempts the test.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(remcall::sleepForNTicks(3), 3);
}

TEST_F(RemcallScheduler, InterruptEndsSleepAndStaysSignalled)
{
    remcall::interrupt_relay();
    // Both a sleep and the next one end at once: the relay's event is left
    // signalled until the loop resets it.
    EXPECT_EQ(remcall::sleepForNTicks(1000), 0);
    EXPECT_EQ(remcall::sleepForNTicks(1000), 0);
}

// The handler asks to be called again once; the event stays signalled, so
// the loop (with an empty table, a 32767-tick sleep) comes back at once.
int handler_twice()
{
    if (++g_calls[0] == 1)
        return 1;
    rpc_shutdown();
    return 0;
}

TEST_F(RemcallScheduler, HandlerReturningNonzeroIsCalledAgainNextPass)
{
    sched_set_user_event_handler(handler_twice);
    remcall::interrupt_relay();
    LoopRunner loop;
    ASSERT_TRUE(loop.ended_within(2s));
    EXPECT_EQ(g_calls[0], 2);
}

TEST_F(RemcallScheduler, ShutdownEndsSleepingLoopAndLaterLoopsReturnAtOnce)
{
    {
        LoopRunner loop;
        std::this_thread::sleep_for(100ms);
        ASSERT_FALSE(loop.ended_within(0ms));
        EXPECT_EQ(rpc_shutdown(), 1);
        EXPECT_TRUE(loop.ended_within(1s));
    }
    ASSERT_EQ(sched_add_task(task0_1, 1), 0);
    LoopRunner second;
    EXPECT_TRUE(second.ended_within(1s));
    EXPECT_EQ(g_calls[0], 0);  // not even one pass
    EXPECT_EQ(boxes_.count(), 0u);
}

// Shutdown from a task skips the rest of that pass's task visits.
int16_t stopping_task()
{
    ++g_calls[0];
    rpc_shutdown();
    return 5;
}

TEST_F(RemcallScheduler, ShutdownInsideAPassSkipsTheRemainingTasks)
{
    ASSERT_EQ(sched_add_task(stopping_task, -1), 0);
    ASSERT_EQ(sched_add_task(task1_5, -1), 0);
    LoopRunner loop;
    ASSERT_TRUE(loop.ended_within(2s));
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[1], 0);
}

// Two tasks every 3 and 5 ticks run in the order and on the ticks a wait per
// tick would give them: A at 3, B at 5, A at 6, A at 9, B at 10 (table order
// first when both are due), never before their tick.
std::mutex g_runs_lock;
std::vector<std::pair<char, Clock::duration>> g_runs;  // guarded by g_runs_lock
Clock::time_point g_runs_start;

template <char Name, int16_t Period>
int16_t recording_task()
{
    std::lock_guard<std::mutex> hold(g_runs_lock);
    g_runs.emplace_back(Name, Clock::now() - g_runs_start);
    if (g_runs.size() == 6)
        rpc_shutdown();
    return Period;
}

TEST_F(RemcallScheduler, TasksRunInOrderOnTheirTicks)
{
    g_runs_start = Clock::now();
    ASSERT_EQ(sched_add_task(recording_task<'A', 3>, 3), 0);
    ASSERT_EQ(sched_add_task(recording_task<'B', 5>, 5), 0);
    LoopRunner loop;
    ASSERT_TRUE(loop.ended_within(5s));
    std::lock_guard<std::mutex> hold(g_runs_lock);
    const std::vector<std::pair<char, int>> expected = {{'A', 3}, {'B', 5},  {'A', 6},
                                                        {'A', 9}, {'B', 10}, {'A', 12}};
    ASSERT_EQ(g_runs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_runs[i].first, expected[i].first);
        EXPECT_GE(g_runs[i].second, expected[i].second * 10ms);
    }
}

// The loop thread's voluntary context switches while it sleeps: a wait per
// 10 ms tick would give about 30 in 300 ms, one wait for the whole sleep one.
std::atomic<pid_t> g_loop_tid{0};

int16_t note_thread_then_sleep_long()
{
    g_loop_tid = pid_t(::gettid());
    return 1000;
}

long voluntary_switches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

TEST_F(RemcallScheduler, AnIdleLoopSleepsInOneWait)
{
    ASSERT_EQ(sched_add_task(note_thread_then_sleep_long, -1), 0);
    LoopRunner loop;
    const auto deadline = Clock::now() + 2s;
    while (g_loop_tid == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(g_loop_tid.load(), 0);
    std::this_thread::sleep_for(20ms);  // into its sleep
    const long before = voluntary_switches(g_loop_tid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(voluntary_switches(g_loop_tid) - before, 5);
}

// A task woken from another thread runs at once; the others keep their
// countdowns, less the whole ticks slept.
std::atomic<int> g_woken_runs{0};
std::atomic<Clock::time_point> g_woken_at;

int16_t woken_task()
{
    g_woken_at = Clock::now();
    ++g_woken_runs;
    return 1000;
}

bool wait_for_runs(int n)
{
    const auto deadline = Clock::now() + 5s;
    while (g_woken_runs < n && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return g_woken_runs == n;
}

TEST_F(RemcallScheduler, AWokenTaskRunsAtOnceAndTheOthersKeepTheirTicks)
{
    ASSERT_EQ(sched_add_task(woken_task, -1), 0);
    ASSERT_EQ(sched_add_task(task1_1000, 1000), 0);
    LoopRunner loop;
    ASSERT_TRUE(wait_for_runs(1));
    std::this_thread::sleep_for(100ms);
    const auto woken = Clock::now();
    std::thread([] { sched_wake_task(woken_task); }).join();
    ASSERT_TRUE(wait_for_runs(2));
    // Without the wake it would have waited 10 s.
    EXPECT_LT(g_woken_at.load() - woken, 2s);
    rpc_shutdown();
    ASSERT_TRUE(loop.ended_within(2s));
    EXPECT_EQ(g_calls[1], 0);
    const int16_t left = countdown_of(task1_1000);
    EXPECT_LE(left, 1000 - 5);  // about 100 ms slept before the wake
    EXPECT_GT(left, 1000 - 300);
    // A task that is not in the table is not added by a wake.
    sched_wake_task(task2_1);
    EXPECT_EQ(occupied_slots(task2_1), 0);
}

// Whether AddressSanitizer is in: GCC says so with __SANITIZE_ADDRESS__,
// clang (the fuzz build) through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TRX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRX_TEST_ASAN 1
#endif
#endif
#ifndef TRX_TEST_ASAN
#define TRX_TEST_ASAN 0
#endif

// Without file descriptors no event can be made: both are reported, every
// wait fails and is reported, and shutdown still ends the loop.
TEST(RemcallSchedulerFailure, EventsThatCannotBeCreatedAreReported)
{
#if TRX_TEST_ASAN
    // The sanitizers' runtime probes memory through a pipe of its own and,
    // with no descriptor left, reports valid objects as corrupt.
    GTEST_SKIP() << "needs every file descriptor used up";
#endif
    RecordingMessageBox boxes;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    sched_initialise();
    for (int fd : fillers)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    auto seen = boxes.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Can't create wake-up event");
    EXPECT_EQ(seen[0].text, "Too many open files");
    EXPECT_EQ(seen[0].icon, platform::MessageIcon::Warning);
    EXPECT_EQ(seen[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(seen[1].title, "Can't create user interrupt event");

    boxes.clear();
    LoopRunner loop;
    ASSERT_TRUE(boxes.wait_for_count(2, 2000));
    EXPECT_EQ(boxes.requests()[0].title, "WAIT_FAILED in sleepForNTicks()");
    EXPECT_FALSE(loop.ended_within(0ms));
    rpc_shutdown();
    EXPECT_TRUE(loop.ended_within(1s));
}

}  // namespace
