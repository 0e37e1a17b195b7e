#pragma once

// An in-process simulated board with a firmware the tests steer, attached to
// the device layer for the life of a test, and the exported functions driven
// against it.

#include <boardsim/board.h>
#include <boardsim/inproc_driver.h>
#include <pipelane/pipelane.h>
#include <platform/testing/recording_message_box.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace linktest {

// Opcodes of the test firmware.
inline constexpr uint8_t kOpVersion = 0x01;
inline constexpr uint8_t kOpEcho = 0x7E;   // answers the bytes after the opcode
inline constexpr uint8_t kOpGated = 0x7D;  // answers {0x5A} once the gate opens
inline constexpr uint8_t kOpI2c = 0x7C;    // reports I2C error request[1], then answers

class TestFirmware : public boardsim::Firmware {
public:
    void attach(boardsim::HostPort *host, boardsim::Timers *) override { host_ = host; }
    std::vector<uint8_t> handle_request(std::span<const uint8_t> request) override
    {
        if (request.empty())
            return {};
        switch (request[0]) {
        case kOpVersion: return {0x02, 0x05};
        case kOpEcho: return {request.begin() + 1, request.end()};
        case kOpGated: {
            std::unique_lock<std::mutex> hold(gate_lock_);
            gate_changed_.wait(hold, [this] { return open_ || permits_ > 0; });
            if (!open_)
                --permits_;
            return {0x5A};
        }
        case kOpI2c: host_->send_i2c_error(request.size() > 1 ? request[1] : 0); return {};
        default: return {};
        }
    }
    // Lets one gated request through (one waiting now, or the next).
    void open_gate()
    {
        std::lock_guard<std::mutex> hold(gate_lock_);
        ++permits_;
        gate_changed_.notify_all();
    }
    // Lets every gated request through from now on, so that the board's
    // thread can always end.
    void open_for_good()
    {
        std::lock_guard<std::mutex> hold(gate_lock_);
        open_ = true;
        gate_changed_.notify_all();
    }

private:
    boardsim::HostPort *host_ = nullptr;
    std::mutex gate_lock_;
    std::condition_variable gate_changed_;  // with gate_lock_
    int permits_ = 0;                       // guarded by gate_lock_
    bool open_ = false;                     // guarded by gate_lock_
};

// What the event callback saw, for checks from the test thread.
struct Seen {
    int32_t kind;
    uint8_t peer;
    int8_t rssi;
    uint8_t length;
    std::vector<uint8_t> payload;
};

class Events {
public:
    static Events &instance()
    {
        static Events e;
        return e;
    }
    static void callback(MAC_CALLBACK_T *event)
    {
        Events &e = instance();
        std::lock_guard<std::mutex> hold(e.lock_);
        e.seen_.push_back(
            {event->event_kind, event->peer_address, event->rssi_dbm, event->payload_length,
             std::vector<uint8_t>(event->payload, event->payload + event->payload_length)});
        e.changed_.notify_all();
    }
    static void interrupt()
    {
        Events &e = instance();
        std::lock_guard<std::mutex> hold(e.lock_);
        ++e.interrupts_;
        e.changed_.notify_all();
    }
    // Waits up to a generous bound for n events / interrupts in all.
    bool wait_events(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, bound, [&] { return seen_.size() >= n; });
    }
    bool wait_interrupts(int n)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return interrupts_ >= n; });
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }
    int interrupts()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return interrupts_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.clear();
        interrupts_ = 0;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;  // guarded by lock_
    int interrupts_ = 0;      // guarded by lock_
};

inline std::string error_message()
{
    char text[256];
    PlUsbGetErrorMessage(sizeof text, text);
    return text;
}

// A send and its reply; capacity 256 unless given.
struct SendResult {
    PL_USB_ERRCODE code;
    std::vector<uint8_t> reply;
    uint16_t capacity;
};
inline SendResult send_request(std::vector<uint8_t> request, uint16_t capacity = 256)
{
    SendResult r{};
    r.reply.assign(256, 0xEE);
    r.capacity = capacity;
    r.code = PlUsbSend(request.data(), uint16_t(request.size()), r.reply.data(), &r.capacity);
    return r;
}

// The link's two cadences, for tests that run in both.
inline auto both_cadences() { return ::testing::Values(PL_USB_CADENCE_FIXED, PL_USB_CADENCE_FAST); }
inline std::string cadence_name(const ::testing::TestParamInfo<PL_USB_CADENCE> &info)
{
    return info.param == PL_USB_CADENCE_FAST ? "Fast" : "Fixed";
}

// Sets the cadence for the life of a test; the default comes back after it.
class CadenceForTest {
public:
    explicit CadenceForTest(PL_USB_CADENCE cadence)
    {
        EXPECT_EQ(PlUsbSetCadence(cadence), PL_USB_OK);
    }
    ~CadenceForTest()
    {
        PlUsbShutdown();
        PlUsbSetCadence(PL_USB_CADENCE_FIXED);
    }
    CadenceForTest(const CadenceForTest &) = delete;
    CadenceForTest &operator=(const CadenceForTest &) = delete;
};

class LinkTestBase : public ::testing::Test {
protected:
    explicit LinkTestBase(PL_USB_CADENCE cadence)
        : cadence_(cadence), firmware_(new TestFirmware),
          board_(std::unique_ptr<boardsim::Firmware>(firmware_))
    {
        Events::instance().clear();
    }
    ~LinkTestBase() override
    {
        firmware_->open_for_good();
        PlUsbShutdown();
        PlUsbRegisterIntHandler(nullptr);
    }

    // Attaches the board as it stands; changes to its descriptors go first.
    void attach() { attached_ = std::make_unique<boardsim::AttachedBoard>(board_); }

    PL_USB_ERRCODE open(PL_USB_EVENT_CALLBACK callback = Events::callback)
    {
        if (!attached_)
            attach();
        return PlUsbInitialise(callback);
    }

    static SendResult send(std::vector<uint8_t> request, uint16_t capacity = 256)
    {
        return send_request(std::move(request), capacity);
    }

    CadenceForTest cadence_;
    TestFirmware *firmware_;  // owned by the board
    boardsim::Board board_;
    std::unique_ptr<boardsim::AttachedBoard> attached_;
    platform::testing::RecordingMessageBox boxes_;
};

// Runs in both cadences (instantiated in calls_test.cpp).
class LinkTest : public LinkTestBase, public ::testing::WithParamInterface<PL_USB_CADENCE> {
protected:
    LinkTest() : LinkTestBase(GetParam()) {}
};

class FixedLink : public LinkTestBase {
protected:
    FixedLink() : LinkTestBase(PL_USB_CADENCE_FIXED) {}
};

class FastLink : public LinkTestBase {
protected:
    FastLink() : LinkTestBase(PL_USB_CADENCE_FAST) {}
};

}  // namespace linktest
