// The host copy of the firmware's cooperative scheduler. The task table and
// the handler pointer belong to the scheduler thread (tasks change them from
// inside the loop); only the two events and the running flag cross threads.

#include "scheduler.h"
#include "state.h"

#include <platform/event.h>
#include <platform/message_box.h>

#include <pipelane/pipelane.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace remcall {
namespace {

TaskSlot g_table[kTaskSlots];
std::atomic<SCHED_USER_EVENT_HANDLER_T> g_user_handler{nullptr};

// The event handles are replaced by sched_initialise on one thread and used
// by rpc_shutdown and the polling thread on others.
std::mutex g_events_lock;
std::shared_ptr<platform::Event> g_wake_event;       // guarded by g_events_lock
std::shared_ptr<platform::Event> g_interrupt_event;  // guarded by g_events_lock

std::shared_ptr<platform::Event> wake_event()
{
    std::lock_guard<std::mutex> hold(g_events_lock);
    return g_wake_event;
}

std::shared_ptr<platform::Event> interrupt_event()
{
    std::lock_guard<std::mutex> hold(g_events_lock);
    return g_interrupt_event;
}

bool running() { return g_scheduler_running.load(); }

using Clock = std::chrono::steady_clock;

// Tasks made due by sched_wake_task from other threads, taken by the loop
// after each sleep. Twice the table, so that wakes of tasks no longer in it
// cannot crowd out those of tasks that are.
std::mutex g_woken_lock;
std::array<SCHED_TASK_T, 2 * kTaskSlots> g_woken{};  // guarded by g_woken_lock

// The woken tasks in the table become due now.
void take_woken()
{
    std::array<SCHED_TASK_T, 2 * kTaskSlots> woken;
    {
        std::lock_guard<std::mutex> hold(g_woken_lock);
        woken = std::exchange(g_woken, {});
    }
    for (SCHED_TASK_T task : woken) {
        if (task == nullptr)
            continue;
        for (TaskSlot &slot : g_table) {
            if (slot.task == task && slot.countdown > 0)
                slot.countdown = 0;
        }
    }
}

void show_unexpected_wait() noexcept
{
    try {
        platform::show_message_box(nullptr, "Problem during WaitForSingleObject()",
                                   "sleepForNTicks() error", platform::MessageIcon::None,
                                   platform::MessageButtons::Ok, platform::MessageAnswer::Ok);
    } catch (const std::exception &) {
    }
}

}  // namespace

void wake_scheduler()
{
    if (const auto event = wake_event())
        event->set();
}

TaskSlot task_slot(int index) { return g_table[index]; }

int16_t sleepForNTicks(int16_t n)
{
    if (n <= 0)
        return 0;
    const auto wake = wake_event();
    const auto interrupt = interrupt_event();
    // One wait for the whole sleep, the ticks counted from the clock: an idle
    // loop wakes only when a task is due or an event comes, not every tick.
    const auto tick = std::chrono::milliseconds(kTickMs);
    auto start = Clock::now();
    auto whole_ticks = [&] { return int16_t(std::min<int64_t>(n, (Clock::now() - start) / tick)); };
    for (;;) {
        const auto left = start + n * tick - Clock::now();
        if (left <= Clock::duration::zero())
            return n;
        int outcome = platform::kWaitFailed;
        int error = EBADF;  // a missing event is an invalid handle
        if (wake && interrupt) {
            const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left);
            outcome = platform::wait_any({wake.get(), interrupt.get()}, int(left_ms.count()));
            error = errno;
        }
        if (outcome == platform::kWaitTimeout)
            continue;
        if (outcome == 0 || outcome == 1)
            return whole_ticks();
        const auto failed_at = Clock::now();
        if (outcome == platform::kWaitFailed)
            show_system_error("WAIT_FAILED in sleepForNTicks()", error);
        else
            show_unexpected_wait();
        // A wait that keeps failing would otherwise spin, and with no event
        // to end it the loop could never be stopped: give the slice its time
        // and let a shutdown end the sleep.
        if (!running())
            return whole_ticks();
        std::this_thread::sleep_for(tick);
        // The failed slice and the report count no tick.
        start += Clock::now() - failed_at;
    }
}

void wake_task(SCHED_TASK_T task)
{
    {
        std::lock_guard<std::mutex> hold(g_woken_lock);
        if (std::find(g_woken.begin(), g_woken.end(), task) == g_woken.end()) {
            const auto free = std::find(g_woken.begin(), g_woken.end(), nullptr);
            if (free == g_woken.end())
                return;  // a table of four cannot hold more; none of them is in it
            *free = task;
        }
    }
    wake_scheduler();
}

void interrupt_relay()
{
    if (const auto event = interrupt_event())
        event->set();
    else
        show_system_error("Couldn't signal user interrupt event", EBADF);
}

}  // namespace remcall

using namespace remcall;

namespace {

void relay_entry()
{
    try {
        interrupt_relay();
    } catch (...) {
        // Runs on the transport's thread: nothing may escape into it.
    }
}

}  // namespace

extern "C" {

REMCALL_API void sched_initialise(void)
{
    for (TaskSlot &slot : g_table)
        slot = TaskSlot{nullptr, 0};
    {
        std::lock_guard<std::mutex> hold(g_woken_lock);
        g_woken = {};
    }

    std::shared_ptr<platform::Event> wake;
    std::shared_ptr<platform::Event> interrupt;
    int wake_error = 0;
    int interrupt_error = 0;
    try {
        wake = platform::Event::open_named("WakeUpEvent", platform::Event::Reset::Auto, false);
        wake_error = errno;
        interrupt =
            platform::Event::open_named("InterruptEvent", platform::Event::Reset::Manual, false);
        interrupt_error = errno;
    } catch (const std::exception &) {
        wake_error = wake ? 0 : ENOMEM;
        interrupt_error = ENOMEM;
    }
    {
        std::lock_guard<std::mutex> hold(g_events_lock);
        g_wake_event = wake;
        g_interrupt_event = interrupt;
    }
    if (!wake)
        show_system_error("Can't create wake-up event", wake_error);
    if (!interrupt)
        show_system_error("Can't create user interrupt event", interrupt_error);
}

REMCALL_API void sched_purge_task(SCHED_TASK_T task)
{
    for (TaskSlot &slot : g_table) {
        if (slot.task == task)
            slot = TaskSlot{nullptr, 0};
    }
}

REMCALL_API int sched_add_task(SCHED_TASK_T task, int16_t period)
{
    for (TaskSlot &slot : g_table) {
        if (slot.task == task) {
            if (period == 0)
                period = task();
            slot.countdown = period;
            return 0;
        }
    }
    for (TaskSlot &slot : g_table) {
        if (slot.task == nullptr) {
            slot.task = task;
            if (period == 0)
                period = task();
            slot.countdown = period;
            if (period == 0)
                sched_purge_task(task);
            return 0;
        }
    }
    return 1;
}

REMCALL_API void sched_set_user_event_handler(SCHED_USER_EVENT_HANDLER_T handler)
{
    PlUsbRegisterIntHandler(nullptr);
    if (handler == nullptr)
        return;
    g_user_handler.store(handler);
    PlUsbRegisterIntHandler(relay_entry);
}

REMCALL_API void sched_enter_main_loop(void)
{
    while (running()) {
        for (TaskSlot &slot : g_table) {
            if (!running())
                break;
            if (slot.task != nullptr && slot.countdown <= 0) {
                const SCHED_TASK_T task = slot.task;
                const int16_t next = task();
                if (next != 0)
                    slot.countdown = next;
                else
                    sched_purge_task(task);
            }
        }

        if (const auto interrupt = interrupt_event(); interrupt && interrupt->wait(0)) {
            const SCHED_USER_EVENT_HANDLER_T handler = g_user_handler.load();
            if (handler == nullptr || handler() == 0)
                interrupt->reset();
        }

        int16_t shortest = kLongestSleep;
        for (const TaskSlot &slot : g_table) {
            if (slot.task != nullptr && slot.countdown < shortest)
                shortest = slot.countdown;
        }

        int16_t elapsed = 0;
        if (running())
            elapsed = sleepForNTicks(shortest);

        for (TaskSlot &slot : g_table) {
            if (slot.task != nullptr)
                slot.countdown = static_cast<int16_t>(slot.countdown - elapsed);
        }
        take_woken();
    }
}

REMCALL_API void sched_wake_task(SCHED_TASK_T task)
{
    if (task == nullptr)
        return;
    try {
        wake_task(task);
    } catch (...) {
        // A lock that cannot be taken: the task runs when it is due anyway.
    }
}

}  // extern "C"
