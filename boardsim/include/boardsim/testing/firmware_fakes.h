#pragma once

// Hand-advanced timers and a recording host port for firmware tests.

#include <boardsim/firmware.h>
#include <boardsim/firmware/phy.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace boardsim::testing {

class FakeTimers : public Timers {
public:
    using time_point = std::chrono::steady_clock::time_point;

    void after(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        due_.emplace(std::make_pair(now_ + delay, seq_++), std::move(fn));
    }

    // Runs every timer that falls due within the next span, in due order,
    // with the clock standing at each timer's due time while it runs.
    void advance(std::chrono::milliseconds span)
    {
        const time_point end = now_ + span;
        while (!due_.empty() && due_.begin()->first.first <= end) {
            auto node = due_.extract(due_.begin());
            now_ = node.key().first;
            node.mapped()();
        }
        now_ = end;
    }

    firmware::Clock clock()
    {
        return [this] { return now_; };
    }
    std::size_t pending() const { return due_.size(); }

private:
    time_point now_ = time_point{} + std::chrono::hours(24);
    uint64_t seq_ = 0;
    std::map<std::pair<time_point, uint64_t>, std::function<void()>> due_;
};

struct Event {
    uint8_t kind;
    uint8_t peer;
    int8_t rssi_dbm;
    std::vector<uint8_t> payload;
};

class FakeHost : public HostPort {
public:
    void send_event(uint8_t kind, uint8_t peer, int8_t rssi_dbm,
                    std::span<const uint8_t> payload) override
    {
        events.push_back({kind, peer, rssi_dbm, {payload.begin(), payload.end()}});
    }
    void send_user_interrupt(std::span<const uint8_t>) override { ++interrupts; }
    void send_i2c_error(uint8_t code) override { i2c_errors.push_back(code); }

    std::vector<Event> events;
    std::vector<uint8_t> i2c_errors;
    int interrupts = 0;
};

}  // namespace boardsim::testing
