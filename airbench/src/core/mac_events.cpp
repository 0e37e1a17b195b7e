#include <airbench/mac_events.h>

#include <airbench/event_log.h>
#include <airbench/link_cadence.h>
#include <airbench/link_test.h>
#include <airbench/text_codec.h>

#include <pipelane/wire.h>
#include <platform/value_text.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace airbench {

using platform::format_value;

namespace {

// Held while the listener runs, so a listener must not call set_mac_event_listener(): it would
// deadlock.
std::mutex g_listener_lock;
MacEventListener g_listener;  // guarded by g_listener_lock

// Fed by the polling thread only.
EventPaceWatch g_pace_watch;

void log_mac_event(const MAC_CALLBACK_T &event)
{
    const unsigned peer = event.peer_address;
    const int rssi = event.rssi_dbm;
    switch (event.event_kind) {
    case PL_WIRE_EVENT_TX_FAILED:
        log_event(format_value("Transmit to address 0x%02x failed", peer));
        break;
    case PL_WIRE_EVENT_TX_SUCCEEDED:
        log_event(format_value("Transmit to address 0x%02x succeeded", peer));
        break;
    case PL_WIRE_EVENT_RECEIVED:
        log_event(format_value("Received packet from 0x%02x, RSSI %d dBm", peer, rssi));
        break;
    default:
        log_error(format_value("Received unknown callback (0x%02x), address 0x%02x, RSSI %d dBm",
                               unsigned(event.event_kind), peer, rssi));
        break;
    }

    const unsigned length = event.payload ? event.payload_length : 0;
    for (unsigned offset = 0; offset < length; offset += 16) {
        const unsigned chunk = std::min(16u, length - offset);
        const std::string hex = format_bytes(DATA_MODE_HEX, event.payload + offset, chunk, true);
        const std::string text =
            format_bytes(DATA_MODE_ASCII, event.payload + offset, chunk, false);
        log_event(format_value("0x%04x  %-80s %s", offset, hex.c_str(), text.c_str()));
    }
}

}  // namespace

void on_mac_event(MAC_CALLBACK_T *event) noexcept
{
    if (!event)
        return;
    try {
        {
            std::lock_guard<std::mutex> hold(g_listener_lock);
            if (g_listener)
                g_listener(*event);
        }
        log_mac_event(*event);
        if (link_cadence() == PL_USB_CADENCE_FIXED &&
            g_pace_watch.note(EventPaceWatch::Clock::now()))
            log_info(kEventsOutpaceLinkText);
    } catch (...) {
        // Out of memory for a line: the event is lost, the transport goes on.
    }
}

bool EventPaceWatch::note(Clock::time_point now)
{
    if (said_)
        return false;
    recent_.push_back(now);
    while (!recent_.empty() && now - recent_.front() > kWindow)
        recent_.pop_front();
    if (int(recent_.size()) < kEventsInWindow)
        return false;
    said_ = true;
    recent_.clear();
    return true;
}

void set_mac_event_listener(MacEventListener listener)
{
    // Declared before the lock guard so that it is destroyed after the unlock; the old listener
    // may own the last reference to its test.
    MacEventListener old;
    std::lock_guard<std::mutex> hold(g_listener_lock);
    old.swap(g_listener);
    g_listener = std::move(listener);
}

LinkTestListener::LinkTestListener(std::shared_ptr<LinkTest> test)
{
    set_mac_event_listener([test = std::move(test)](const MAC_CALLBACK_T &event) {
        test->on_mac_event(event, LinkClock::now());
    });
}

LinkTestListener::~LinkTestListener() { set_mac_event_listener({}); }

int on_user_interrupt() noexcept
{
    log_event("Got user interrupt");
    return 0;
}

}  // namespace airbench
