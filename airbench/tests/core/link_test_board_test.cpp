// The link test end to end: scheduler thread, request worker, Remcall,
// Pipelane and the simulated board's channel, at the link's real cadence.

#include "log_wait.h"

#include <airbench/event_log.h>
#include <airbench/link_test.h>
#include <airbench/requests.h>
#include <airbench/scheduler_runner.h>

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/message_queue.h>
#include <platform/testing/own_process.h>
#include <platform/testing/recording_message_box.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace airbench;
using boardsim::firmware::PeerMode;
using boardsim::firmware::PeerUpdate;

using airbench::testing::wait_for_line;

class LinkTestOnBoard : public ::testing::Test {
protected:
    LinkTestOnBoard()
    {
        event_log().reset();
        boardsim::Trx5590Options options;
        options.seed = 5590;
        auto fw = boardsim::make_trx5590_firmware(options);
        firmware = fw.get();
        board = std::make_unique<boardsim::Board>(std::move(fw));
        board->set_request_observer([this](std::span<const uint8_t> request) {
            if (!request.empty() && request[0] == PL_WIRE_OP_MAC_TX_PACKET)
                ++tx_requests;
        });
        attached = std::make_unique<boardsim::AttachedBoard>(*board);
    }
    ~LinkTestOnBoard() override
    {
        listener.reset();
        runner.shutdown(nullptr);
        attached.reset();
    }

    void SetUp() override
    {
        TRX_IN_OWN_PROCESS();
        ASSERT_TRUE(runner.start(nullptr));
        ASSERT_TRUE(wait_for_line("Initialisation complete"));
        listener = std::make_unique<LinkTestListener>(test);
    }

    // Runs the test to its end as the program without a window does.
    bool run_to_end(std::chrono::seconds limit)
    {
        LinkTestDriver driver(test);
        const auto end = LinkClock::now() + limit;
        while (LinkClock::now() < end)
            if (driver.step())
                return true;
        return false;
    }

    void set_peer(uint8_t address, PeerMode mode, double loss, double rssi, double spread)
    {
        PeerUpdate u;
        u.address = address;
        u.mode = mode;
        u.loss = loss;
        u.rssi_dbm = rssi;
        u.rssi_spread_db = spread;
        firmware->update_peer(u);
    }

    platform::testing::RecordingMessageBox boxes;
    std::atomic<int> tx_requests{0};
    std::atomic<int> posts{0};
    boardsim::Trx5590Firmware *firmware = nullptr;
    std::unique_ptr<boardsim::Board> board;
    std::unique_ptr<boardsim::AttachedBoard> attached;
    SchedulerRunner runner;
    std::shared_ptr<LinkTest> test = LinkTest::create([this](uint32_t code, void *record) {
        ++posts;
        return platform::post_thread_message(runner.scheduler_thread_id(), REQUEST_MSG, code,
                                             record);
    });
    std::unique_ptr<LinkTestListener> listener;
};

// One run covers both halves of the channel: the transmit results against
// the board's drops, and the echoes' RSSI against the channel's.
TEST_F(LinkTestOnBoard, FailuresAreTheChannelsDropsAndRssiMatchesIt)
{
    set_peer(0x06, PeerMode::Echo, 0.2, -72, 4);
    LinkTestSettings s;
    s.destination = 0x06;
    s.acknowledged = true;
    s.count = 200;
    s.interval_ms = link_test_min_interval_ms();
    s.payload_length = 12;
    std::string why;
    ASSERT_TRUE(test->start(s, LinkClock::now(), &why)) << why;
    ASSERT_TRUE(run_to_end(200s));

    const LinkTestSnapshot r = test->snapshot(LinkClock::now());
    const boardsim::firmware::PeerCounts board_counts = firmware->peer_counts(0x06);
    EXPECT_EQ(r.counters.accepted, 200u);
    EXPECT_EQ(board_counts.sent, 200u);
    EXPECT_EQ(r.counters.failed, board_counts.dropped);
    EXPECT_EQ(r.counters.succeeded + r.counters.failed, 200u);
    EXPECT_EQ(r.counters.no_result, 0u);
    EXPECT_EQ(r.counters.echoes, board_counts.echoed);
    EXPECT_EQ(r.counters.echoes_duplicated + r.counters.echoes_late + r.counters.unmatched, 0u);
    EXPECT_EQ(r.counters.sent, uint64_t(tx_requests.load()));
    EXPECT_NEAR(r.per, 0.2, 5 * std::sqrt(0.2 * 0.8 / 200));
    EXPECT_LE(r.per_interval.low, r.per);
    EXPECT_GE(r.per_interval.high, r.per);

    // The RSSI of each packet is its echo's when one came back.
    const uint64_t n = r.rssi.count;
    ASSERT_GE(n, 100u);
    EXPECT_NEAR(r.rssi.mean, -72, 5 * 4 / std::sqrt(double(n)));
    EXPECT_NEAR(r.rssi.sd, 4, 5 * 4 / std::sqrt(2.0 * double(n)) + 0.1);
    EXPECT_EQ(boxes.count(), 0u);

    // The link's pace is the bound's: no faster, and not much slower.
    EXPECT_LE(r.packets_per_second, 1000.0 / s.interval_ms + 0.05);
    EXPECT_GE(r.packets_per_second, 0.5 * 1000.0 / s.interval_ms);
}

TEST_F(LinkTestOnBoard, StopMidRunLeavesNoRequestBehind)
{
    LinkTestSettings s;
    s.count = 0;
    s.acknowledged = false;
    std::string why;
    ASSERT_TRUE(test->start(s, LinkClock::now(), &why)) << why;
    const auto end = LinkClock::now() + 30s;
    while (test->snapshot(LinkClock::now()).counters.accepted < 3 && LinkClock::now() < end) {
        test->tick(LinkClock::now());
        std::this_thread::sleep_for(10ms);
    }
    // Stop right after a request was posted, before the worker takes it.
    for (const int before = posts; posts == before && LinkClock::now() < end;) {
        test->tick(LinkClock::now());
        std::this_thread::sleep_for(1ms);
    }
    test->stop(LinkClock::now());
    ASSERT_TRUE(run_to_end(30s));
    const LinkTestSnapshot r = test->snapshot(LinkClock::now());
    EXPECT_EQ(r.end_reason, "stopped");
    EXPECT_GE(r.counters.accepted, 3u);

    // The worker has gone past whatever was queued: a later request is
    // performed, and the board saw no transmit beyond the test's own calls.
    ASSERT_TRUE(platform::post_thread_message(runner.scheduler_thread_id(), REQUEST_MSG,
                                              REQ_READ_DUTY_CYCLE, nullptr));
    ASSERT_TRUE(wait_for_line(">> phy_read_duty_cycle()"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(uint64_t(tx_requests.load()), r.counters.sent);
    EXPECT_EQ(test->snapshot(LinkClock::now()).counters.sent, r.counters.sent);
    auto guard = firmware->lock();
    EXPECT_EQ(firmware->mac().queue_length(), 0u);
}

}  // namespace
