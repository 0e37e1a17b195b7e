#include "log_wait.h"

#include <airbench/event_log.h>
#include <airbench/link_cadence.h>
#include <airbench/requests.h>
#include <airbench/scheduler_runner.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <platform/message_queue.h>
#include <platform/testing/own_process.h>
#include <platform/testing/recording_message_box.h>
#include <platform/value_text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using airbench::testing::wait_for_line;
using airbench::testing::wait_until;

// A board on the in-process link, an empty log and the boxes recorded. The
// test starts the scheduler, so it runs in a process of its own.
class SchedulerRunnerOnBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        TRX_IN_OWN_PROCESS();
        airbench::event_log().reset();
    }

    platform::testing::RecordingMessageBox boxes;
    boardsim::Board board;
    boardsim::AttachedBoard attached{board};
};

TEST_F(SchedulerRunnerOnBoard, StartsLogsVersionsPerformsRequestsAndShutsDownInOrder)
{
    {
        airbench::SchedulerRunner runner;
        ASSERT_TRUE(runner.start(nullptr));
        ASSERT_TRUE(runner.has_scheduler_thread());
        ASSERT_TRUE(wait_for_line("Initialisation complete"));
        ASSERT_TRUE(platform::post_thread_message(runner.scheduler_thread_id(),
                                                  airbench::REQUEST_MSG, airbench::REQ_READ_EE_WORD,
                                                  new uint16_t(0x10)));
        ASSERT_TRUE(wait_for_line("<< EEPROM addr 0x0010 value=0xFFFFFFFF"));
        runner.shutdown(nullptr);
        EXPECT_FALSE(runner.has_scheduler_thread());
    }
    const std::vector<std::string> expected = {
        "Please wait, initialising...",
        "   RPC initialised",
        platform::format_value("   Target S/W RPC version 0x%02X, MAC version 0x%02X",
                               boardsim::kDefaultRpcVersion, boardsim::kDefaultMacVersion),
        "Initialisation complete",
        ">> dd_read_ee_word(0x0010)",
        "<< EEPROM addr 0x0010 value=0xFFFFFFFF",
        "Shutting down...",
        "   RPC shut down",
        "   Scheduler thread shut down",
        "Shutdown complete",
    };
    EXPECT_EQ(airbench::event_log().lines(), expected);
    EXPECT_EQ(boxes.count(), 0u);

    // Once the scheduler thread has ended, boxes reach the program's handler.
    platform::show_message_box(nullptr, "after", "t", platform::MessageIcon::None,
                               platform::MessageButtons::Ok, platform::MessageAnswer::Ok);
    EXPECT_EQ(boxes.count(), 1u);
}

// Requests posted together are performed in the order posted, with the same
// lines, at either cadence: at the fixed one a worker period apart, at the
// fast one each as soon as the one before is done.
class SchedulerRunnerCadence : public SchedulerRunnerOnBoard,
                               public ::testing::WithParamInterface<PL_USB_CADENCE> {};

TEST_P(SchedulerRunnerCadence, RequestsAreTakenInOrderAtTheCadencesPace)
{
    ASSERT_TRUE(airbench::use_link_cadence(GetParam(), nullptr));
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> arrivals;  // guarded by lock
    airbench::SchedulerRunner runner;
    ASSERT_TRUE(runner.start(nullptr));
    ASSERT_TRUE(wait_for_line("Initialisation complete"));
    board.set_request_observer([&](std::span<const uint8_t>) {
        std::lock_guard<std::mutex> hold(lock);
        arrivals.push_back(std::chrono::steady_clock::now());
    });
    ASSERT_TRUE(runner.post(airbench::REQUEST_MSG, airbench::REQ_READ_EE_WORD, new uint16_t(4)));
    ASSERT_TRUE(runner.post(airbench::REQUEST_MSG, airbench::REQ_ERASE_EE_ALL, nullptr));
    ASSERT_TRUE(runner.post(airbench::REQUEST_MSG, airbench::REQ_READ_DUTY_CYCLE, nullptr));
    ASSERT_TRUE(wait_until([] {
        const std::vector<std::string> lines = airbench::event_log().lines();
        return !lines.empty() && lines.back().rfind("<< Tx duty cycle = ", 0) == 0;
    }));
    board.set_request_observer(nullptr);
    runner.shutdown(nullptr);
    const std::vector<std::string> lines = airbench::event_log().lines();
    const std::vector<std::string> expected = {">> dd_read_ee_word(0x0004)",
                                               "<< EEPROM addr 0x0004 value=0xFFFFFFFF",
                                               ">> dd_erase_ee_all()", ">> phy_read_duty_cycle()"};
    const auto first = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(first, lines.end());
    ASSERT_GT(lines.end() - first, ptrdiff_t(expected.size()));
    EXPECT_EQ(std::vector<std::string>(first, first + ptrdiff_t(expected.size())), expected);
    EXPECT_EQ(first[ptrdiff_t(expected.size())].rfind("<< Tx duty cycle = ", 0), 0u);
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(arrivals.size(), 3u);
    if (GetParam() == PL_USB_CADENCE_FAST) {
        EXPECT_LT(arrivals[2] - arrivals[0], 180ms);  // a worker period would make it 200
    } else {
        EXPECT_GE(arrivals[1] - arrivals[0], 90ms);
        EXPECT_GE(arrivals[2] - arrivals[1], 90ms);
    }
}

INSTANTIATE_TEST_SUITE_P(Cadences, SchedulerRunnerCadence,
                         ::testing::Values(PL_USB_CADENCE_FIXED, PL_USB_CADENCE_FAST),
                         [](const auto &param_info) {
                             return std::string(param_info.param == PL_USB_CADENCE_FAST ? "Fast"
                                                                                        : "Fixed");
                         });

TEST(SchedulerRunner, NoBoardShowsTheLinkBoxAndStartsNoThread)
{
    TRX_IN_OWN_PROCESS();
    platform::testing::RecordingMessageBox boxes;
    airbench::event_log().reset();
    airbench::SchedulerRunner runner;
    EXPECT_FALSE(runner.start(nullptr));
    EXPECT_FALSE(runner.has_scheduler_thread());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].title, "RPC error");
    EXPECT_NE(boxes.requests()[0].text.find("USB device not found"), std::string::npos);
    EXPECT_EQ(airbench::event_log().lines(),
              std::vector<std::string>{"Please wait, initialising..."});
}

}  // namespace

namespace {

// A silent board: the link opens, the version read times out with its box,
// and the log says so instead of showing the fallback as versions and
// claiming completion.
TEST_F(SchedulerRunnerOnBoard, AVersionCallThatFailsIsLoggedAsAFailureNotAsVersions)
{
    board.set_silent(true);
    airbench::SchedulerRunner runner;
    ASSERT_TRUE(runner.start(nullptr));
    const std::string failed =
        "!! Couldn't read the target's S/W versions; initialisation not complete";
    ASSERT_TRUE(wait_for_line(failed, 30s));
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].title, "RPC error");
    EXPECT_EQ(boxes.requests()[0].text.rfind("mac_get_sw_version() failed:\n", 0), 0u);
    runner.shutdown(nullptr);
    const std::vector<std::string> expected = {
        "Please wait, initialising...",
        "   RPC initialised",
        failed,
        "Shutting down...",
        "   RPC shut down",
        "   Scheduler thread shut down",
        "Shutdown complete",
    };
    EXPECT_EQ(airbench::event_log().lines(), expected);
}

// The board falls silent with a call in flight and the program closes: the
// call's failure is no box (it would belong to no window and vanish with the
// process) but an error line in the log and a report on stderr. The call may
// fail within shutdown's wait or after it; either way it is not shown.
TEST_F(SchedulerRunnerOnBoard, ABoxRaisedDuringShutdownGoesToTheLogAndStderr)
{
    airbench::SchedulerRunner runner;
    ASSERT_TRUE(runner.start(nullptr));
    ASSERT_TRUE(wait_for_line("Initialisation complete"));
    board.set_silent(true);
    board.clear_requests();
    ASSERT_TRUE(platform::post_thread_message(runner.scheduler_thread_id(), airbench::REQUEST_MSG,
                                              airbench::REQ_READ_EE_WORD, new uint16_t(0x10)));
    ASSERT_TRUE(board.wait_for_requests(1, 10s));
    ::testing::internal::CaptureStderr();
    runner.shutdown(nullptr);
    const std::string prefix = "!! RPC error: dd_read_ee_worde() failed: ";
    const auto logged = [&] {
        for (const std::string &line : airbench::event_log().lines())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    const bool seen = wait_until(logged, 20s);
    std::this_thread::sleep_for(50ms);  // the stderr report follows the line
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(seen);
    EXPECT_NE(err.find("dd_read_ee_worde() failed:"), std::string::npos) << err;
    EXPECT_EQ(boxes.count(), 0u);
}

// The scheduler loop runs once per process. A second runner, after the first
// has shut the link down, says so at once and leaves the link alone, instead
// of reporting a start whose scheduler never runs.
TEST_F(SchedulerRunnerOnBoard, ASecondRunnerInOneProcessIsRefusedAtOnce)
{
    {
        airbench::SchedulerRunner first;
        ASSERT_TRUE(first.start(nullptr));
        ASSERT_TRUE(wait_for_line("Initialisation complete"));
        first.shutdown(nullptr);
    }
    const size_t requests = board.requests().size();
    airbench::event_log().reset();

    airbench::SchedulerRunner second;
    EXPECT_FALSE(second.start(nullptr));
    EXPECT_FALSE(second.has_scheduler_thread());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].title, "Error");
    EXPECT_EQ(boxes.requests()[0].text, airbench::kSchedulerEndedText);
    EXPECT_TRUE(airbench::event_log().lines().empty());
    EXPECT_EQ(board.requests().size(), requests);
}

}  // namespace
