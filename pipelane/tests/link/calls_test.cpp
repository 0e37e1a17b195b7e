#include "link_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace linktest;
using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(Cadences, LinkTest, both_cadences(), cadence_name);

namespace {

TEST_P(LinkTest, SendsFramedRequestAndReturnsTheValue)
{
    ASSERT_EQ(open(), PL_USB_OK);
    EXPECT_EQ(error_message(), "No error occurred");

    auto version = send({kOpVersion});
    ASSERT_EQ(version.code, PL_USB_OK);
    EXPECT_EQ(version.capacity, 2);
    EXPECT_EQ(version.reply[0], 0x02);
    EXPECT_EQ(version.reply[1], 0x05);

    // Longer than two packets of the request endpoint.
    std::vector<uint8_t> request{kOpEcho};
    for (int i = 0; i < 150; ++i)
        request.push_back(uint8_t(i));
    auto echo = send(request);
    ASSERT_EQ(echo.code, PL_USB_OK);
    ASSERT_EQ(echo.capacity, 150);
    EXPECT_EQ(echo.reply[149], 149);

    const auto received = board_.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], std::vector<uint8_t>{kOpVersion});
    EXPECT_EQ(received[1], request);
    EXPECT_EQ(boxes_.count(), 0u);
}

TEST_P(LinkTest, ReplyIsCutToCapacityOrSetsIt)
{
    ASSERT_EQ(open(), PL_USB_OK);
    struct Case {
        const char *name;
        std::vector<uint8_t> value;
        uint16_t capacity;
        uint16_t capacity_after;
        size_t copied;
    };
    for (const Case &c :
         {Case{"longer than capacity", {1, 2, 3, 4, 5}, 3, 3, 3},
          Case{"shorter than capacity", {1, 2, 3, 4, 5}, 10, 5, 5},
          Case{"empty value", {}, 10, 0, 0}, Case{"capacity zero", {1, 2}, 0, 0, 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> request{kOpEcho};
        request.insert(request.end(), c.value.begin(), c.value.end());
        auto r = send(request, c.capacity);
        ASSERT_EQ(r.code, PL_USB_OK);
        EXPECT_EQ(r.capacity, c.capacity_after);
        for (size_t i = 0; i < c.copied; ++i)
            EXPECT_EQ(r.reply[i], c.value[i]);
        EXPECT_EQ(r.reply[c.copied], 0xEE) << "wrote past what it reported";
    }
    // No buffer at all when nothing is expected back.
    uint8_t op = kOpEcho;
    uint16_t capacity = 0;
    EXPECT_EQ(PlUsbSend(&op, 1, nullptr, &capacity), PL_USB_OK);
    EXPECT_EQ(capacity, 0);
}

TEST_P(LinkTest, FirmwareReleaseCheck)
{
    struct Case {
        uint16_t release;
        PL_USB_ERRCODE code;
        const char *message;
    };
    for (const Case &c :
         {Case{0x0031, PL_USB_FIRMWARE_TOO_OLD,
               "USB device firmware version 4QK220003a (0x0031) is too old, >=4QK22003b (0x0032) "
               "is required"},
          Case{0x0010, PL_USB_FIRMWARE_TOO_OLD,
               "USB device firmware version 4QK220001  (0x0010) is too old, >=4QK22003b (0x0032) "
               "is required"},
          Case{0x0032, PL_USB_OK, "No error occurred"}}) {
        SCOPED_TRACE(c.release);
        board_.set_release(c.release);
        EXPECT_EQ(open(), c.code);
        EXPECT_EQ(error_message(), c.message);
        PlUsbShutdown();
    }
}

TEST_P(LinkTest, MissingEndpointGivesCode4)
{
    for (uint8_t address : {0x81, 0x04, 0x88}) {
        SCOPED_TRACE(int(address));
        boardsim::Board board(std::make_unique<TestFirmware>());
        board.remove_endpoint(address);
        boardsim::AttachedBoard attached(board);
        EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_ENDPOINT_MISSING);
        EXPECT_EQ(error_message(), "Required USB endpoint not found");
        PlUsbShutdown();
    }
}

TEST_P(LinkTest, NoBoardOrAnotherDevice)
{
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_DEVICE_NOT_FOUND);
    EXPECT_EQ(error_message(), "USB device not found");
    PlUsbShutdown();

    boardsim::BoardIdentity other;
    other.vendor_id = uint16_t(other.vendor_id + 1);
    boardsim::Board board(std::make_unique<TestFirmware>(), other);
    boardsim::AttachedBoard attached(board);
    EXPECT_EQ(PlUsbInitialise(nullptr), PL_USB_DEVICE_NOT_FOUND);
}

// Each fault of the board or the link, injected while a call waits or while
// the link is idle: the call it meets reports it once, and the next call
// gets its own answer.
TEST_P(LinkTest, EachFaultIsReportedOnceAndTheNextCallSucceeds)
{
    struct Case {
        const char *name;
        std::function<void(boardsim::Board &)> inject;  // runs while the link is idle
        std::vector<uint8_t> faulted;                   // the call that meets the fault
        PL_USB_ERRCODE code;
        const char *message;  // null: a success leaves the last error alone
        size_t requests;      // what the board received of the faulted call
    };
    const uint8_t payload[] = {1, 2, 3};
    const Case cases[] = {
        {"I2C error reported while a call waits",
         [](boardsim::Board &) {},
         {kOpI2c, 0x02},
         PL_USB_I2C_ERROR,
         "I2C communication error (0x02)",
         1},
        {"I2C error reported while idle",
         [](boardsim::Board &b) { b.send_i2c_error(0x31); },
         {kOpEcho, 0x11},
         PL_USB_I2C_ERROR,
         "I2C communication error (0x31)",
         0},
        {"unknown notice while idle",
         [](boardsim::Board &b) { b.send_notice(5); },
         {kOpEcho, 0x12},
         PL_USB_UNKNOWN_MESSAGE,
         "Received an unknown message type (0x05)",
         0},
        {"request write fails",
         [](boardsim::Board &b) { b.fail_next_transfer(PL_WIRE_EP_REQUEST_ADDRESS); },
         {kOpEcho, 0x13},
         PL_USB_TRANSFER_TIMEOUT,
         "Unexpected USB timeout while sending message",
         0},
        {"return value read fails",
         [](boardsim::Board &b) { b.fail_next_transfer(PL_WIRE_EP_DATA_ADDRESS); },
         {kOpEcho, 0x14},
         PL_USB_TRANSFER_TIMEOUT,
         "Unexpected USB timeout retrieving return value data",
         1},
        {"event read fails",
         [&](boardsim::Board &b) {
             b.fail_next_transfer(PL_WIRE_EP_DATA_ADDRESS);
             b.send_event(2, 0x05, 0, payload);
         },
         {kOpEcho, 0x15},
         PL_USB_TRANSFER_TIMEOUT,
         "Unexpected USB timeout retrieving event data",
         0},
        {"notice read fails (nothing is lost)",
         [](boardsim::Board &b) { b.fail_next_transfer(PL_WIRE_EP_NOTICE_ADDRESS); },
         {kOpEcho, 0x16},
         PL_USB_OK,
         nullptr,
         1},
    };
    ASSERT_EQ(open(), PL_USB_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        board_.clear_requests();
        c.inject(board_);
        std::this_thread::sleep_for(600ms);  // the polling thread has taken it
        const auto faulted = send(c.faulted);
        EXPECT_EQ(faulted.code, c.code);
        if (c.message) {
            EXPECT_EQ(error_message(), c.message);
        }
        std::this_thread::sleep_for(400ms);  // anything sent has arrived
        EXPECT_EQ(board_.requests().size(), c.requests);

        const auto next = send({kOpEcho, 0xA0, c.faulted.back()});
        ASSERT_EQ(next.code, PL_USB_OK);
        ASSERT_EQ(next.capacity, 2);
        EXPECT_EQ(next.reply[0], 0xA0);
        EXPECT_EQ(next.reply[1], c.faulted.back());
    }
    EXPECT_EQ(boxes_.count(), 0u);
}

// A fault while the call's request is on the board: the call ends at once,
// and the board's answer to it, coming later, is not taken by the next call.
TEST_P(LinkTest, AnswerOfACallEndedByAFaultDoesNotAnswerTheNextCall)
{
    ASSERT_EQ(open(), PL_USB_OK);
    auto waiting = std::async(std::launch::async, [] { return send({kOpGated}); });
    ASSERT_TRUE(board_.wait_for_requests(1, 5s));
    board_.send_notice(5);
    EXPECT_EQ(waiting.get().code, PL_USB_UNKNOWN_MESSAGE);
    EXPECT_EQ(error_message(), "Received an unknown message type (0x05)");

    // The next call goes out before the board answers the first one.
    auto next = std::async(std::launch::async, [] { return send({kOpEcho, 0x61}); });
    ASSERT_TRUE(board_.wait_for_requests(2, 5s));
    firmware_->open_gate();
    const auto r = next.get();
    ASSERT_EQ(r.code, PL_USB_OK);
    ASSERT_EQ(r.capacity, 1);
    EXPECT_EQ(r.reply[0], 0x61);
    EXPECT_EQ(send({kOpVersion}).capacity, 2);
}

// A board that never answers the request of a call ended by a fault: the
// next call's answer is held until that request's answer can no longer be
// expected, and then given to it, never dropped.
TEST_P(LinkTest, ABoardThatDropsARequestCostsTheNextCallAWaitNotItsAnswer)
{
    ASSERT_EQ(open(), PL_USB_OK);
    board_.set_silent(true);
    auto waiting = std::async(std::launch::async, [] { return send({kOpVersion}); });
    ASSERT_TRUE(board_.wait_for_requests(1, 5s));
    board_.send_notice(5);
    EXPECT_EQ(waiting.get().code, PL_USB_UNKNOWN_MESSAGE);
    board_.set_silent(false);
    const auto r = send({kOpEcho, 0x62});
    ASSERT_EQ(r.code, PL_USB_OK);
    ASSERT_EQ(r.capacity, 1);
    EXPECT_EQ(r.reply[0], 0x62);
}

// Every notice and data message completes its read just as the read's
// abort ends it (at its time-out, or for a posted call): none is lost, none
// is late, and the answers still go to their calls. (The socket server's own
// time-out and the same race: boardsim's socket tests.)
TEST_P(LinkTest, ReadsCompletingAtTheirAbortKeepTheirData)
{
    for (const uint8_t endpoint : {PL_WIRE_EP_NOTICE_ADDRESS, PL_WIRE_EP_DATA_ADDRESS}) {
        SCOPED_TRACE(int(endpoint));
        Events::instance().clear();
        ASSERT_EQ(open(), PL_USB_OK);
        board_.deliver_at_abort(endpoint, true);
        for (uint8_t i = 0; i < 5; ++i) {
            const uint8_t payload[] = {i, uint8_t(i + 0x40)};
            board_.send_event(3, uint8_t(0x20 + i), -40, payload);
        }
        // At the fast cadence a notice read runs 1 s before its abort.
        ASSERT_TRUE(Events::instance().wait_events(5, 15s));
        const auto seen = Events::instance().seen();
        for (uint8_t i = 0; i < 5; ++i) {
            EXPECT_EQ(seen[i].peer, 0x20 + i);
            EXPECT_EQ(seen[i].payload, (std::vector<uint8_t>{i, uint8_t(i + 0x40)}));
        }
        const auto r = send({kOpEcho, 0x33});
        EXPECT_EQ(r.code, PL_USB_OK);
        EXPECT_EQ(r.reply[0], 0x33);
        board_.deliver_at_abort(endpoint, false);
        PlUsbShutdown();
    }
    EXPECT_FALSE(board_.aborts().empty());
}

// What the board still holds when a link opens (left for an earlier one)
// is read off before the first call, and never delivered.
TEST_P(LinkTest, OpenReadsOffWhatTheBoardStillHolds)
{
    attach();
    board_.send_data_message(1, std::vector<uint8_t>{0, 0x12, 0x34});
    board_.send_event(2, 0x05, 0, {});
    board_.send_notice(5);
    board_.send_i2c_error(2);
    ASSERT_EQ(open(), PL_USB_OK);
    const auto r = send({kOpVersion});
    ASSERT_EQ(r.code, PL_USB_OK);
    ASSERT_EQ(r.capacity, 2);
    EXPECT_EQ(r.reply[0], 0x02);
    EXPECT_EQ(r.reply[1], 0x05);
    EXPECT_TRUE(Events::instance().seen().empty());
}

TEST_P(LinkTest, EventsReachTheCallback)
{
    ASSERT_EQ(open(), PL_USB_OK);
    const uint8_t payload[] = {0xDE, 0xAD, 0xBE, 0xEF};
    board_.send_event(3, 0x12, int8_t(0xB5), payload);
    ASSERT_TRUE(Events::instance().wait_events(1));
    const Seen e = Events::instance().seen()[0];
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.peer, 0x12);
    EXPECT_EQ(e.rssi, -75);
    EXPECT_EQ(e.length, 4);
    EXPECT_EQ(e.payload, std::vector<uint8_t>(payload, payload + 4));
}

// An event message that is not whole and well formed never reaches the
// callback: each one is dropped with a line on standard error, and the link
// goes on with the answers and events after it.
TEST_P(LinkTest, MalformedEventsAreDroppedAndCounted)
{
    ASSERT_EQ(open(), PL_USB_OK);
    const std::vector<std::vector<uint8_t>> malformed = {
        {0, 0x40, 1, 0, 0},     // kind 0x40
        {0, 0, 2, 0, 0},        // kind 0
        {0, 3, 3, 0xB5, 2},     // a payload length of 2 without the payload
        {0, 3, 4},              // shorter than any event
        {0, 3, 5, 0, 0, 7, 7},  // two bytes more than its payload length
    };
    ::testing::internal::CaptureStderr();
    for (const auto &body : malformed) {
        board_.send_data_message(2, body);
        // A call whose answer comes while the link reads off to get back in
        // step fails instead of taking anything; the one after it works.
        auto r = send({kOpVersion});
        if (r.code != PL_USB_OK)
            r = send({kOpVersion});
        EXPECT_EQ(r.code, PL_USB_OK);
        EXPECT_EQ(r.capacity, 2);
    }
    board_.send_event(3, 0x06, -70, std::vector<uint8_t>{1, 2});
    ASSERT_TRUE(Events::instance().wait_events(1));
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto seen = Events::instance().seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].peer, 0x06);
    EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{1, 2}));
    size_t lines = 0;
    for (size_t at = 0;
         (at = err.find("pipelane: dropped a malformed event message", at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, malformed.size()) << err;
}

// The events the link reads off to get back in step after a malformed one
// are counted with it: every event the board sent is either delivered or
// counted.
TEST_P(LinkTest, EventsReadOffWithAMalformedOneAreCounted)
{
    ASSERT_EQ(open(), PL_USB_OK);
    const uint64_t before = PlUsbGetDroppedEventCount();
    ::testing::internal::CaptureStderr();
    board_.send_data_message(2, std::vector<uint8_t>{0, 0x40, 1, 0, 0});
    constexpr int kGood = 5;
    for (int i = 0; i < kGood; ++i)
        board_.send_event(3, uint8_t(0x10 + i), -70, std::vector<uint8_t>{uint8_t(i)});
    // Once a call has its answer the link has read past all of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto r = send({kOpVersion});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.code, PL_USB_OK);
    const uint64_t dropped = PlUsbGetDroppedEventCount() - before;
    ASSERT_GE(dropped, 1u);
    EXPECT_EQ(Events::instance().seen().size() + (dropped - 1), size_t(kGood));
}

TEST_P(LinkTest, WithoutCallbackOrHandlerMessagesAreDropped)
{
    ASSERT_EQ(open(nullptr), PL_USB_OK);
    board_.send_event(2, 0x21, 0, {});
    board_.send_user_interrupt(std::vector<uint8_t>{1, 2, 3});
    // Both data messages were read off: the return value is the one read next.
    auto r = send({kOpVersion});
    ASSERT_EQ(r.code, PL_USB_OK);
    EXPECT_EQ(r.capacity, 2);
    EXPECT_EQ(Events::instance().seen().size(), 0u);

    PlUsbRegisterCallback(Events::callback);
    PlUsbRegisterIntHandler(Events::interrupt);
    board_.send_user_interrupt();
    board_.send_event(1, 0x22, 0, {});
    ASSERT_TRUE(Events::instance().wait_interrupts(1));
    ASSERT_TRUE(Events::instance().wait_events(1));
    EXPECT_EQ(Events::instance().seen()[0].peer, 0x22);

    PlUsbRegisterCallback(nullptr);
    board_.send_event(1, 0x23, 0, {});
    EXPECT_EQ(send({kOpVersion}).code, PL_USB_OK);
    EXPECT_EQ(Events::instance().seen().size(), 1u);
}

TEST_P(LinkTest, OverlongEventIsReadCompletelyAndCut)
{
    ASSERT_EQ(open(), PL_USB_OK);
    // [L, 0, kind, peer, rssi, length 120, 120 payload bytes]
    std::vector<uint8_t> body{0, 3, 0x31, 0xF0, 120};
    for (int i = 0; i < 120; ++i)
        body.push_back(uint8_t(i));
    board_.send_data_message(2, body);
    board_.send_event(2, 0x32, 0, std::vector<uint8_t>{9});
    ASSERT_TRUE(Events::instance().wait_events(2));
    const auto seen = Events::instance().seen();
    EXPECT_EQ(seen[0].peer, 0x31);
    EXPECT_EQ(seen[0].length, 64 - 6);
    EXPECT_EQ(seen[0].payload.back(), 57);
    // The next message was read in step.
    EXPECT_EQ(seen[1].peer, 0x32);
    EXPECT_EQ(seen[1].payload, std::vector<uint8_t>{9});
}

TEST_P(LinkTest, SecondSendWhileWaitingIsRefused)
{
    ASSERT_EQ(open(), PL_USB_OK);
    struct OpenGate {
        TestFirmware *f;
        bool done = false;
        void operator()()
        {
            if (!done)
                f->open_gate();
            done = true;
        }
        ~OpenGate() { (*this)(); }
    } gate{firmware_};

    auto first = std::async(std::launch::async, [] { return send({kOpGated}); });
    ASSERT_TRUE(board_.wait_for_requests(1, 5s));
    auto second = send({kOpVersion});
    EXPECT_EQ(second.code, PL_USB_BUSY);
    EXPECT_EQ(error_message(), "Attempted to send while already sending");
    gate();
    auto r = first.get();
    EXPECT_EQ(r.code, PL_USB_OK);
    EXPECT_EQ(r.capacity, 1);
    EXPECT_EQ(r.reply[0], 0x5A);
    EXPECT_EQ(board_.requests().size(), 1u);
}

TEST_P(LinkTest, LengthLimit)
{
    ASSERT_EQ(open(), PL_USB_OK);
    std::vector<uint8_t> request(254, 0);
    request[0] = kOpEcho;
    auto ok = send(request);
    EXPECT_EQ(ok.code, PL_USB_OK);
    EXPECT_EQ(ok.capacity, 253);

    request.push_back(0);
    auto refused = send(request, 10);
    EXPECT_EQ(refused.code, PL_USB_TOO_LONG);
    EXPECT_EQ(refused.capacity, 254);
    EXPECT_EQ(error_message(), "Tried to send 255 bytes but maximum allowed is 254");
    EXPECT_EQ(board_.requests().size(), 1u);
}

TEST(LinkClosed, ShutdownWithoutInitialiseReturns0)
{
    EXPECT_EQ(PlUsbShutdown(), PL_USB_OK);
    EXPECT_EQ(PlUsbShutdown(), PL_USB_OK);
}

TEST(LinkClosed, SendWithoutInitialiseTimesOutAfterTheFullWait)
{
    uint8_t op = kOpVersion;
    uint8_t reply[4];
    uint16_t capacity = sizeof reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlUsbSend(&op, 1, reply, &capacity), PL_USB_REPLY_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10100ms);
    EXPECT_EQ(error_message(), "Timeout while waiting for function return value");
}

TEST(LinkMessages, ShortBuffersAreCutAndTerminated)
{
    boardsim::Board board(std::make_unique<TestFirmware>());
    boardsim::AttachedBoard attached(board);
    ASSERT_EQ(PlUsbInitialise(nullptr), PL_USB_OK);
    std::vector<uint8_t> request(300, 0);
    uint16_t capacity = 0;
    EXPECT_EQ(PlUsbSend(request.data(), 300, nullptr, &capacity), PL_USB_TOO_LONG);
    char text[8];
    std::memset(text, 'x', sizeof text);
    PlUsbGetErrorMessage(6, text);
    EXPECT_STREQ(text, "Tried");
    EXPECT_EQ(text[6], 'x');
    PlUsbGetErrorMessage(0, text);  // writes nothing
    EXPECT_EQ(text[0], 'T');
    PlUsbShutdown();
}

}  // namespace

namespace {

// An event callback that holds the polling thread until released.
std::mutex g_hold_lock;
std::condition_variable g_hold_changed;
bool g_holding = false;  // guarded by g_hold_lock
bool g_release = false;  // guarded by g_hold_lock

void holding_callback(MAC_CALLBACK_T *)
{
    std::unique_lock<std::mutex> hold(g_hold_lock);
    g_holding = true;
    g_hold_changed.notify_all();
    g_hold_changed.wait(hold, [] { return g_release; });
}

// A link error recorded while no call waits is returned by the next call
// before it queues anything: nothing of that call reaches the board, and the
// error is not returned again.
TEST_P(LinkTest, AFailedCallSendsNothing)
{
    ASSERT_EQ(open(holding_callback), PL_USB_OK);
    struct Release {
        ~Release()
        {
            std::lock_guard<std::mutex> hold(g_hold_lock);
            g_release = true;
            g_hold_changed.notify_all();
        }
    } release;
    board_.send_i2c_error(7);
    board_.send_event(2, 1, 0, {});
    {
        std::unique_lock<std::mutex> hold(g_hold_lock);
        ASSERT_TRUE(g_hold_changed.wait_for(hold, 5s, [] { return g_holding; }));
    }
    // The polling thread is held in the callback: this call fails at once.
    EXPECT_EQ(send({kOpEcho, 0xA1}).code, PL_USB_I2C_ERROR);
    auto second = std::async(std::launch::async, [] { return send({kOpEcho, 0xB2}); });
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> hold(g_hold_lock);
        g_release = true;
        g_hold_changed.notify_all();
    }
    const auto r = second.get();
    ASSERT_EQ(r.code, PL_USB_OK);
    EXPECT_EQ(r.reply[0], 0xB2);
    const auto received = board_.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<uint8_t>{kOpEcho, 0xB2}));
}

}  // namespace

namespace {

TEST_P(LinkTest, ReturnValueNobodyAwaitsIsDroppedInStep)
{
    ASSERT_EQ(open(), PL_USB_OK);
    ASSERT_EQ(send({kOpVersion}).code, PL_USB_OK);
    // The consumed reply is still marked ready: this one is ignored, and the
    // event after it must still be read as an event.
    board_.send_data_message(1, std::vector<uint8_t>{0, 0x99, 0x98});
    board_.send_event(3, 0x44, -10, std::vector<uint8_t>{0x55});
    ASSERT_TRUE(Events::instance().wait_events(1));
    const Seen e = Events::instance().seen()[0];
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.peer, 0x44);
    EXPECT_EQ(e.payload, std::vector<uint8_t>{0x55});

    auto r = send({kOpEcho, 0x10});
    ASSERT_EQ(r.code, PL_USB_OK);
    EXPECT_EQ(r.capacity, 1);
    EXPECT_EQ(r.reply[0], 0x10);
}

}  // namespace

namespace {

std::atomic<bool> g_slow_running{false};

// Keeps the polling thread for 2 s, longer than shutdown's wait.
void slow_callback(MAC_CALLBACK_T *)
{
    g_slow_running = true;
    std::this_thread::sleep_for(2000ms);
    g_slow_running = false;
}

TEST_P(LinkTest, ShutdownReturnsAfterItsWaitAndLeavesTheThreadItsDevice)
{
    ASSERT_EQ(open(slow_callback), PL_USB_OK);
    board_.send_event(2, 1, 0, {});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!g_slow_running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(g_slow_running);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlUsbShutdown(), PL_USB_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);
    EXPECT_TRUE(g_slow_running);
    // A new link works beside the old thread, which ends on its own.
    ASSERT_EQ(open(), PL_USB_OK);
    EXPECT_EQ(send({kOpVersion}).code, PL_USB_OK);
    while (g_slow_running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(g_slow_running);
    board_.send_event(2, 0x47, 0, {});
    ASSERT_TRUE(Events::instance().wait_events(1));
    EXPECT_EQ(Events::instance().seen()[0].peer, 0x47);
    EXPECT_EQ(send({kOpVersion}).code, PL_USB_OK);
}

}  // namespace
