// Where a call meets the polling thread and how soon it goes out, at each
// cadence; the choice of cadence; and the two cadences side by side.

#include "link_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace linktest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// When the board received each request.
class Arrivals {
public:
    explicit Arrivals(boardsim::Board &board) : board_(board)
    {
        board_.set_request_observer([this](std::span<const uint8_t>) {
            std::lock_guard<std::mutex> hold(lock_);
            times_.push_back(Clock::now());
        });
    }
    ~Arrivals() { board_.set_request_observer(nullptr); }
    Arrivals(const Arrivals &) = delete;
    Arrivals &operator=(const Arrivals &) = delete;

    Clock::time_point last()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return times_.empty() ? Clock::time_point{} : times_.back();
    }

private:
    boardsim::Board &board_;
    std::mutex lock_;
    std::vector<Clock::time_point> times_;  // guarded by lock_
};

struct TimedCall {
    Clock::duration to_transmit;  // from posting to the board's receiving it
    Clock::duration call;         // the whole PlUsbSend
};

TimedCall timed_echo(Arrivals &arrivals, uint8_t tag)
{
    const auto posted = Clock::now();
    const SendResult r = send_request({kOpEcho, tag});
    const auto done = Clock::now();
    EXPECT_EQ(r.code, PL_USB_OK);
    EXPECT_EQ(r.capacity, 1);
    EXPECT_EQ(r.reply[0], tag);
    return {arrivals.last() - posted, done - posted};
}

// At the fixed cadence a call posted while the notice read waits ends the
// read and goes out at once; one posted during the pass's sleep waits for
// the sleep's end (the pass keeps its order and its sleep). Either way the
// answer is seen at the caller's second 100 ms check, and back to back every
// call takes those two checks.
TEST_F(FixedLink, APostedCallEndsTheNoticeReadAndKeepsThePassesSleep)
{
    ASSERT_EQ(open(), PL_USB_OK);
    Arrivals arrivals(board_);

    // Just after a notice read began: the end of a sleep, then the read.
    ASSERT_TRUE(board_.wait_for_in_transfer(PL_WIRE_EP_NOTICE_ADDRESS, false, 2s));
    ASSERT_TRUE(board_.wait_for_in_transfer(PL_WIRE_EP_NOTICE_ADDRESS, true, 2s));
    const TimedCall in_read = timed_echo(arrivals, 0x01);
    EXPECT_LT(in_read.to_transmit, 50ms);
    EXPECT_LT(in_read.call, 290ms);

    // A little after a notice read ended (the pass has gone on from the read
    // to its sleep): the request waits for the sleep's end.
    ASSERT_TRUE(board_.wait_for_in_transfer(PL_WIRE_EP_NOTICE_ADDRESS, true, 2s));
    ASSERT_TRUE(board_.wait_for_in_transfer(PL_WIRE_EP_NOTICE_ADDRESS, false, 2s));
    std::this_thread::sleep_for(30ms);
    const TimedCall in_sleep = timed_echo(arrivals, 0x02);
    EXPECT_GT(in_sleep.to_transmit, 20ms);
    EXPECT_LT(in_sleep.to_transmit, 160ms);
    // The answer comes just after the second check: 300 ms, the slow class.
    EXPECT_LT(in_sleep.call, 390ms);

    // Back to back: 200 ms each (300 when each waited out a whole read).
    Clock::duration total{};
    for (uint8_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(int(i));
        const TimedCall t = timed_echo(arrivals, uint8_t(0x10 + i));
        EXPECT_LT(t.to_transmit, 160ms);
        total += t.call;
    }
    EXPECT_LT(total, 5 * 250ms);
}

// At the fast cadence a call goes out as it is posted, wherever the polling
// thread is, and returns as soon as the answer is read.
TEST_F(FastLink, CallsGoOutAtOnceAndReturnWhenAnswered)
{
    ASSERT_EQ(open(), PL_USB_OK);
    Arrivals arrivals(board_);
    for (uint8_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(int(i));
        if (i % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(7 * i));
        const TimedCall t = timed_echo(arrivals, i);
        EXPECT_LT(t.to_transmit, 50ms);
        EXPECT_LT(t.call, 50ms);
    }
    // Events come as they are sent, also while calls go on.
    const uint8_t payload[] = {0x42};
    const auto sent = Clock::now();
    board_.send_event(3, 0x19, -20, payload);
    ASSERT_TRUE(Events::instance().wait_events(1));
    EXPECT_LT(Clock::now() - sent, 50ms);
}

// The cadence is chosen while no link is open; a link keeps the one it was
// opened with.
TEST(LinkCadence, IsChosenWhileNoLinkIsOpen)
{
    CadenceForTest fixed_after(PL_USB_CADENCE_FIXED);
    boardsim::Board board(std::make_unique<TestFirmware>());
    EXPECT_EQ(PlUsbSetCadence(PL_USB_CADENCE(7)), PL_USB_UNKNOWN_CADENCE);
    EXPECT_EQ(error_message(), "Unknown link cadence 7");
    // Success leaves the last error alone.
    EXPECT_EQ(PlUsbSetCadence(PL_USB_CADENCE_FAST), PL_USB_OK);
    EXPECT_EQ(error_message(), "Unknown link cadence 7");

    // An open that fails leaves no link: the choice stays free.
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_DEVICE_NOT_FOUND);
    EXPECT_EQ(PlUsbSetCadence(PL_USB_CADENCE_FAST), PL_USB_OK);

    boardsim::AttachedBoard attached(board);
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    EXPECT_EQ(PlUsbSetCadence(PL_USB_CADENCE_FIXED), PL_USB_LINK_OPEN);
    EXPECT_EQ(error_message(), "Attempted to change the link cadence while the link is open");
    auto start = Clock::now();
    EXPECT_EQ(send_request({kOpVersion}).code, PL_USB_OK);
    EXPECT_LT(Clock::now() - start, 50ms) << "the link left the fast cadence";
    PlUsbShutdown();

    EXPECT_EQ(PlUsbSetCadence(PL_USB_CADENCE_FIXED), PL_USB_OK);
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    start = Clock::now();
    EXPECT_EQ(send_request({kOpVersion}).code, PL_USB_OK);
    EXPECT_GE(Clock::now() - start, 100ms) << "the fixed cadence checks after 100 ms";
}

// One conversation with the board, as the caller and the event callback see
// it: replies, codes and texts of failures, and the events in their order.
std::vector<std::string> conversation(PL_USB_CADENCE cadence)
{
    CadenceForTest chosen(cadence);
    auto *firmware = new TestFirmware;
    boardsim::Board board{std::unique_ptr<boardsim::Firmware>(firmware)};
    boardsim::AttachedBoard attached(board);
    platform::testing::RecordingMessageBox boxes;
    Events::instance().clear();
    std::vector<std::string> seen;
    auto call = [&](std::vector<uint8_t> request, uint16_t capacity = 256) {
        const SendResult r = send_request(std::move(request), capacity);
        std::string line = "code " + std::to_string(r.code);
        if (r.code != PL_USB_OK)
            line += " " + error_message();
        line += " capacity " + std::to_string(r.capacity) + ":";
        for (size_t i = 0; r.code == PL_USB_OK && i < std::min<size_t>(r.capacity, 8); ++i)
            line += " " + std::to_string(r.reply[i]);
        seen.push_back(line);
    };
    if (PlUsbInitialise(Events::callback) != PL_USB_OK)
        return {"no link"};

    call({kOpVersion});
    std::vector<uint8_t> long_echo{kOpEcho};
    for (int i = 0; i < 150; ++i)
        long_echo.push_back(uint8_t(i));
    call(long_echo);
    call({kOpEcho, 1, 2, 3, 4, 5}, 3);
    call({kOpEcho}, 0);
    for (uint8_t i = 0; i < 3; ++i) {
        const uint8_t payload[] = {i, 0x77};
        board.send_event(uint8_t(1 + i), uint8_t(0x30 + i), int8_t(-60 + i), payload);
        call({kOpEcho, uint8_t(0x40 + i)});
    }
    call({kOpI2c, 0x02});
    call({kOpEcho, 0x50});
    board.send_notice(5);
    std::this_thread::sleep_for(400ms);  // taken while no call waits
    call({kOpEcho, 0x51});
    call({kOpEcho, 0x52});
    call(std::vector<uint8_t>(255, kOpEcho));
    board.send_user_interrupt();
    board.send_event(3, 0x3F, -1, {});
    call({kOpVersion});
    Events::instance().wait_events(4);
    for (const Seen &e : Events::instance().seen()) {
        std::string line = "event " + std::to_string(e.kind) + " peer " + std::to_string(e.peer) +
                           " rssi " + std::to_string(e.rssi) + ":";
        for (uint8_t b : e.payload)
            line += " " + std::to_string(b);
        seen.push_back(line);
    }
    seen.push_back("boxes " + std::to_string(boxes.count()));
    firmware->open_for_good();
    PlUsbShutdown();
    return seen;
}

TEST(LinkCadence, BothGiveTheSameRepliesErrorsAndEvents)
{
    const std::vector<std::string> fixed = conversation(PL_USB_CADENCE_FIXED);
    const std::vector<std::string> fast = conversation(PL_USB_CADENCE_FAST);
    ASSERT_EQ(fixed.size(), 18u);  // 13 calls, 4 events, the boxes
    EXPECT_EQ(fixed[7], "code 6 I2C communication error (0x02) capacity 256:");
    EXPECT_EQ(fixed[9], "code 7 Received an unknown message type (0x05) capacity 256:");
    EXPECT_EQ(fixed[16], "event 3 peer 63 rssi -1:");
    EXPECT_EQ(fast, fixed);
}

}  // namespace
