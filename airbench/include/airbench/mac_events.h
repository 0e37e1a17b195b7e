#pragma once

// What the board reports on its own: MAC events (on the transport's polling
// thread) and user interrupts (on the scheduler thread).

#include <pipelane/pipelane.h>

#include <cstdint>

namespace airbench {

// Logs the event's headline and a hex/text dump of its payload, 16 bytes a
// line. The record is borrowed for the call. Polling thread; never blocks on
// the GUI.
void on_mac_event(MAC_CALLBACK_T *event) noexcept;

// Logs "Got user interrupt" and returns 0 (handled). Scheduler thread.
int on_user_interrupt() noexcept;

}  // namespace airbench
