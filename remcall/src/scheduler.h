#pragma once

// Internals of the host scheduler, open to the library's own tests.

#include <remcall/remcall.h>

#include <cstdint>

namespace remcall {

inline constexpr int kTaskSlots = 4;
inline constexpr int kTickMs = 10;
inline constexpr int16_t kLongestSleep = 0x7FFF;

// Waits up to n ticks of 10 ms on the wake-up and interrupt events, in one
// wait, and returns the whole ticks that elapsed by the clock: fewer when an
// event ended the wait, 0 at once for n <= 0. Failed waits are reported and
// repeated without counting a tick. Scheduler thread only.
int16_t sleepForNTicks(int16_t n);

// Notes the task as due and ends the loop's sleep; sched_wake_task without
// its catch. Any thread.
void wake_task(SCHED_TASK_T task);

// Signals the interrupt event. Registered with the transport as its
// interrupt handler; runs on the polling thread.
void interrupt_relay();

// One entry of the task table as it stands; scheduler thread (or a test
// with no loop running) only.
struct TaskSlot {
    SCHED_TASK_T task;
    int16_t countdown;
};
TaskSlot task_slot(int index);

}  // namespace remcall
