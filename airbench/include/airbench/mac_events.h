#pragma once

// What the board reports on its own: MAC events (on the transport's polling
// thread) and user interrupts (on the scheduler thread).

#include <pipelane/pipelane.h>

#include <cstdint>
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

// Logs "Got user interrupt" and returns 0 (handled). Scheduler thread.
int on_user_interrupt() noexcept;

}  // namespace airbench
