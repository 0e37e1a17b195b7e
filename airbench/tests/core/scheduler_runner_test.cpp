#include <airbench/event_log.h>
#include <airbench/requests.h>
#include <airbench/scheduler_runner.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <platform/message_queue.h>
#include <platform/profile.h>
#include <platform/testing/recording_message_box.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits (generously) until the log holds a line equal to text.
bool wait_for_line(const std::string &text, std::chrono::milliseconds timeout = 10s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        const auto lines = airbench::event_log().lines();
        if (std::find(lines.begin(), lines.end(), text) != lines.end())
            return true;
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

TEST(SchedulerRunner, StartsLogsVersionsPerformsRequestsAndShutsDownInOrder)
{
    platform::testing::RecordingMessageBox boxes;
    airbench::event_log().reset();
    boardsim::Board board;
    boardsim::AttachedBoard attached(board);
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
}

TEST(SchedulerRunner, NoBoardShowsTheLinkBoxAndStartsNoThread)
{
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

TEST(SchedulerRunner, AVersionCallThatFailsLogsTheFallbackAndStillCompletes)
{
    platform::testing::RecordingMessageBox boxes;
    airbench::event_log().reset();
    boardsim::Board board;
    boardsim::AttachedBoard attached(board);
    board.set_silent(true);  // the link opens; no request is answered
    airbench::SchedulerRunner runner;
    ASSERT_TRUE(runner.start(nullptr));
    ASSERT_TRUE(wait_for_line("Initialisation complete", 30s));
    EXPECT_TRUE(wait_for_line("   Target S/W RPC version 0xFF, MAC version 0xFF", 0s));
    ASSERT_GE(boxes.count(), 1u);
    EXPECT_EQ(boxes.requests()[0].title, "RPC error");
    EXPECT_EQ(boxes.requests()[0].text.rfind("mac_get_sw_version() failed:\n", 0), 0u);
    runner.shutdown(nullptr);
    EXPECT_TRUE(wait_for_line("   Scheduler thread shut down", 0s));
}

}  // namespace
