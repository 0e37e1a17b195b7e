#pragma once

// What the board reports on its own: MAC events (on the transport's polling
// thread) and user interrupts (on the scheduler thread).

#include <pipelane/pipelane.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

namespace airbench {

// Logs the event's headline and a hex/text dump of its payload, 16 bytes a
// line. The record is borrowed for the call. Polling thread; never blocks on
// the GUI.
void on_mac_event(MAC_CALLBACK_T *event) noexcept;

// One more taker of every MAC event besides the log (the link test). It runs
// on the polling thread before the event is logged, with the record
// borrowed, and must not block. Setting it (or clearing it with an empty
// function) waits for a call in progress, so once this returns the old one
// is never called again. Any thread but the polling thread.
using MacEventListener = std::function<void(const MAC_CALLBACK_T &)>;
void set_mac_event_listener(MacEventListener listener);

// Whether events come faster than the link reads them at its fixed cadence,
// where one notice is read per pass of 100 ms: events that keep arriving at
// about that rate are being read as fast as the link can, and more wait in
// the board, with every call's answer behind them. note() is true once, for
// the event that shows it first. Not thread-safe: one thread feeds it.
class EventPaceWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Over this window, this many events mean the link reads at its limit
    // (it reads at most kLinkNoticesPerSecond).
    static constexpr int kLinkNoticesPerSecond = 10;
    static constexpr std::chrono::seconds kWindow{3};
    static constexpr int kEventsInWindow = 27;

    bool note(Clock::time_point now);

private:
    std::deque<Clock::time_point> recent_;
    bool said_ = false;
};

// The line logged once when events arrive faster than the fixed cadence
// reads them.
inline constexpr const char *kEventsOutpaceLinkText =
    "Events arrive faster than the link reads them (about 10 a second at its default "
    "cadence), so calls wait behind them; start Airbench with --fast-link to read them as "
    "they come";

// Logs "Got user interrupt" and returns 0 (handled). Scheduler thread.
int on_user_interrupt() noexcept;

}  // namespace airbench
