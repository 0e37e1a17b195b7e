#include "loop_runner.h"

#include <boardsim/basic_firmware.h>
#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <platform/testing/recording_message_box.h>
#include <remcall/remcall.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> g_handled{0};
std::atomic<int64_t> g_handled_at_ns{0};

int handle_once()
{
    g_handled_at_ns = Clock::now().time_since_epoch().count();
    ++g_handled;
    return 0;
}

// The board's user interrupt travels through the polling thread and the
// relay, ends the loop's long sleep (an empty table sleeps 32767 ticks) and
// runs the handler once on the loop's thread.
TEST(RemcallSchedulerInterrupt, BoardInterruptEndsSleepAndCallsHandlerOnce)
{
    platform::testing::RecordingMessageBox boxes;
    boardsim::Board board(std::make_unique<boardsim::BasicFirmware>());
    boardsim::AttachedBoard attached(board);
    ASSERT_EQ(rpc_initialise(nullptr, nullptr), 1);
    sched_initialise();
    sched_set_user_event_handler(handle_once);

    LoopRunner loop;
    std::this_thread::sleep_for(50ms);
    const auto sent = Clock::now();
    board.send_user_interrupt();
    const auto deadline = sent + 3s;
    while (g_handled == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(g_handled.load(), 1);
    // The polling thread takes up to one pass to read the notice; the sleep
    // itself must end within a slice of it, far below the empty-table sleep.
    EXPECT_LT(Clock::time_point(Clock::duration(g_handled_at_ns.load())) - sent, 1s);

    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(g_handled.load(), 1);  // the event was reset after the handler

    // Withdrawn from the transport: a later interrupt is dropped.
    sched_set_user_event_handler(nullptr);
    board.send_user_interrupt();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(g_handled.load(), 1);

    EXPECT_EQ(rpc_shutdown(), 1);
    EXPECT_TRUE(loop.ended_within(1s));
    EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
