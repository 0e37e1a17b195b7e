#pragma once

// The MAC events Remcall hands to a test's callback, kept for the test to
// look at. The callback carries no pointer of the caller's, so the record is
// one per test program: clear it before the calls whose events a test checks.

#include <remcall/remcall.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace remcall::testing {

struct SeenEvent {
    int32_t kind;
    uint8_t peer;
    int8_t rssi;
    std::vector<uint8_t> payload;
};

namespace detail {

struct EventRecord {
    std::mutex lock;
    std::vector<SeenEvent> events;  // guarded by lock
};

inline EventRecord &event_record()
{
    static EventRecord record;
    return record;
}

}  // namespace detail

// The callback to hand to rpc_initialise.
inline void record_mac_event(MAC_CALLBACK_T *event)
{
    detail::EventRecord &r = detail::event_record();
    std::lock_guard<std::mutex> hold(r.lock);
    r.events.push_back(
        {event->event_kind, event->peer_address, event->rssi_dbm,
         std::vector<uint8_t>(event->payload, event->payload + event->payload_length)});
}

inline void clear_mac_events()
{
    detail::EventRecord &r = detail::event_record();
    std::lock_guard<std::mutex> hold(r.lock);
    r.events.clear();
}

// A copy of the events recorded so far, in the order they came.
inline std::vector<SeenEvent> mac_events()
{
    detail::EventRecord &r = detail::event_record();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.events;
}

// Waits until at least n events are recorded; false when the limit passes first.
inline bool wait_for_mac_events(size_t n, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (mac_events().size() >= n)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace remcall::testing
