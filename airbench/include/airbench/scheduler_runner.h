#pragma once

// Start-up and shutdown of the link and the scheduler thread, without a
// window. The interface thread owns the runner; every remote call of the
// program runs on the scheduler thread it starts.

#include <platform/message_box.h>
#include <platform/thread.h>
#include <remcall/remcall.h>

#include <functional>
#include <memory>

namespace airbench {

// The one-shot task: logs the target's versions, registers on_user_interrupt
// and logs "Initialisation complete"; when the version read fails, an error
// line instead of both. Returns 0. Scheduler thread.
int16_t init_complete_task() noexcept;

// The board that went away, and back. The link's failures while the board
// is away ("RPC error" boxes whose message is kBoardDisconnectedText) raise
// no box: the first of them, or the watch task noticing first, logs one
// "!! The board was disconnected" line. The watch task runs every
// kLinkWatchTicks; while the board is away it makes the version check, on
// which the link reopens once a board of the same name is back, and then
// logs "-- Board <name> reconnected" and runs the start-up task
// (init_complete_task) again. Returns kLinkWatchTicks. Scheduler thread.
inline constexpr const char *kBoardDisconnectedText = "The board was disconnected";
inline constexpr int16_t kLinkWatchTicks = 50;
int16_t link_watch_task() noexcept;
// True from the board going away until it is back. Any thread.
bool board_away() noexcept;

// Body of the scheduler thread: runs the scheduler loop until rpc_shutdown.
int scheduler_thread_proc() noexcept;

// The "Error" box of a start after a runner of this process shut the link
// down: the scheduler loop cannot run a second time in one process.
inline constexpr const char *kSchedulerEndedText =
    "The scheduler was shut down earlier in this process and cannot be started again.";

class SchedulerRunner {
public:
    static constexpr int kShutdownWaitMs = 10000;

    // Called repeatedly while start-up or shutdown blocks the interface
    // thread, so that it keeps serving events (boxes raised by other threads).
    using KeepServing = std::function<void()>;

    SchedulerRunner() = default;
    // rpc_shutdown once more (does nothing on a closed link), releases the
    // thread if still held and puts the box handler back.
    ~SchedulerRunner();
    SchedulerRunner(const SchedulerRunner &) = delete;
    SchedulerRunner &operator=(const SchedulerRunner &) = delete;

    // Logs "Please wait, initialising...", opens the link with rpc_initialise
    // (owner and on_mac_event); on success logs "RPC initialised", sets up
    // the scheduler with init_complete_task (1 tick) and request_worker_task
    // (10 ticks) and link_watch_task, routes the boxes of a board that went
    // away to the event log (once per process), and starts the scheduler
    // thread. False when the link failed
    // (Remcall has shown its box) or no thread could be started. Also false,
    // after an "Error" box with kSchedulerEndedText and without touching the
    // link, once any runner of this process has shut the link down (its
    // shutdown, its destructor, or a start that failed for want of a thread).
    // Blocks for the link's opening. Interface thread.
    bool start(RPC_HWND owner);

    // The shutdown lines, rpc_shutdown, and a wait of at most 10000 ms for
    // the scheduler thread. keep_serving runs while it waits. Boxes raised
    // meanwhile, on any thread, are not shown: each becomes an error line in
    // the event log (and so in the log file) and goes to stderr, answered
    // with its default. The program's box handler comes back once the
    // scheduler thread has ended. Interface thread.
    void shutdown(const KeepServing &keep_serving);

    // Posts a message to the scheduler thread and wakes the worker for it
    // (wake_request_worker). False when there is no scheduler thread or its
    // queue refused the message; the record is then still the caller's.
    // Interface thread.
    bool post(uint32_t message, uint32_t request, void *record);

    // True while a scheduler thread is held (requests are accepted).
    bool has_scheduler_thread() const { return thread_ != nullptr; }
    platform::ThreadId scheduler_thread_id() const { return thread_ ? thread_->id() : 0; }

private:
    std::unique_ptr<platform::Thread> thread_;
    // The box handler that the routing of a board's going away displaced;
    // put back by the destructor.
    std::shared_ptr<platform::MessageBoxHandler> displaced_;
};

}  // namespace airbench
