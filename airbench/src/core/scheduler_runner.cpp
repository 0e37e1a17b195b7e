#include <airbench/scheduler_runner.h>

#include <airbench/board_info.h>
#include <airbench/event_log.h>
#include <airbench/mac_events.h>
#include <airbench/requests.h>

#include <platform/device.h>
#include <platform/message_box.h>
#include <platform/message_queue.h>
#include <platform/system_error.h>
#include <platform/usb_driver_interface.h>
#include <platform/value_text.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace airbench {

using platform::format_value;

namespace {

constexpr int16_t kInitDelayTicks = 1;
constexpr int16_t kWorkerFirstDelayTicks = 10;
constexpr int kServeSliceMs = 5;

// Remcall's scheduler loop runs once per process: the first rpc_shutdown
// ends it for good. Set when a runner has called rpc_shutdown, so that a
// later start is refused instead of reporting a scheduler that never runs.
std::atomic<bool> g_link_shut_down{false};

void shut_down_link()
{
    g_link_shut_down.store(true);
    rpc_shutdown();
}

// Runs fn on a helper thread and keeps the caller serving events until it
// returns, so that a box another thread raises meanwhile can be answered.
void run_serving(const std::function<void()> &fn, const SchedulerRunner::KeepServing &keep_serving)
{
    if (!keep_serving) {
        fn();
        return;
    }
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;  // guarded by lock
    std::thread helper([&] {
        fn();
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        finished.notify_all();
    });
    for (;;) {
        keep_serving();
        std::unique_lock<std::mutex> hold(lock);
        if (finished.wait_for(hold, std::chrono::milliseconds(kServeSliceMs), [&] { return done; }))
            break;
    }
    helper.join();
}

// While the program ends, a box would belong to no window (the link has let
// go of its owner) and vanish with the process before anyone could read it:
// its text goes to the event log, and so to the log file, and to stderr.
platform::MessageAnswer log_box_at_shutdown(const platform::MessageBoxRequest &request)
{
    std::string text = request.text;
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    log_error(request.title.empty() ? text : request.title + ": " + text);
    return platform::default_message_box_handler(request);
}

// The board went away and has not come back yet.
std::atomic<bool> g_board_away{false};

void note_board_away() noexcept
{
    if (!g_board_away.exchange(true))
        log_error(kBoardDisconnectedText);
}

// Remcall's box for a call that failed because the board is away: its text
// ends with the link's message.
bool is_away_report(const platform::MessageBoxRequest &request)
{
    const std::string_view text = request.text;
    const std::string_view away = kBoardDisconnectedText;
    return request.title == "RPC error" && text.size() >= away.size() &&
           text.substr(text.size() - away.size()) == away;
}

// Every action fails while the board is away; one line says why instead of
// a box per action. Other boxes go where they went. The handler displaced.
std::shared_ptr<platform::MessageBoxHandler> route_away_boxes()
{
    auto displaced = std::make_shared<platform::MessageBoxHandler>();
    *displaced =
        platform::set_message_box_handler([displaced](const platform::MessageBoxRequest &request) {
            if (is_away_report(request)) {
                note_board_away();
                return platform::effective_default(request);
            }
            return *displaced ? (*displaced)(request)
                              : platform::default_message_box_handler(request);
        });
    return displaced;
}

}  // namespace

bool board_away() noexcept { return g_board_away.load(); }

int16_t link_watch_task() noexcept
{
    if (PlUsbGetLinkState() == PL_USB_BOARD_DISCONNECTED)
        note_board_away();
    if (!g_board_away.load())
        return kLinkWatchTicks;
    // The link reopens on this call once a board of its name is back.
    mac_get_sw_version();
    if (rpc_last_call_ok() == 0)
        return kLinkWatchTicks;
    g_board_away.store(false);
    try {
        note_open_board();
        log_event("Board " + board_info().name + " reconnected");
    } catch (...) {
        // Out of memory for the line: the board is back all the same.
    }
    init_complete_task();
    return kLinkWatchTicks;
}

int16_t init_complete_task() noexcept
{
    const uint16_t version = mac_get_sw_version();
    // The fallback word is no version, and a target that did not answer has
    // not been initialised; the user interrupt handler is registered all the
    // same, for a board that answers later.
    const bool failed = rpc_last_call_ok() == 0;
    if (!failed)
        note_board_versions(version);
    try {
        if (failed)
            log_error("Couldn't read the target's S/W versions; initialisation not complete");
        else
            log_info(format_value("Target S/W RPC version 0x%02X, MAC version 0x%02X",
                                  unsigned(version >> 8), unsigned(version & 0xFF)));
    } catch (...) {
        // Out of memory for the line: the task still completes.
    }
    sched_set_user_event_handler(on_user_interrupt);
    if (!failed)
        log_message("", "Initialisation complete");
    return 0;
}

int scheduler_thread_proc() noexcept
{
    sched_enter_main_loop();
    return 0;
}

SchedulerRunner::~SchedulerRunner()
{
    shut_down_link();
    thread_.reset();
    if (displaced_)
        platform::set_message_box_handler(*displaced_);
}

bool SchedulerRunner::start(RPC_HWND owner)
{
    if (g_link_shut_down.load()) {
        platform::show_message_box(owner, kSchedulerEndedText, "Error",
                                   platform::MessageIcon::Error, platform::MessageButtons::Ok,
                                   platform::MessageAnswer::Ok);
        return false;
    }
    log_message("", "Please wait, initialising...");
    if (!rpc_initialise(owner, on_mac_event))
        return false;
    // Name the board the link opened for the windows.
    try {
        note_open_board();
    } catch (...) {
        // Out of memory for a name: the board stays unnamed.
    }
    log_info("RPC initialised");
    g_board_away.store(false);
    if (!displaced_)
        displaced_ = route_away_boxes();
    sched_initialise();
    sched_add_task(init_complete_task, kInitDelayTicks);
    sched_add_task(request_worker_task, kWorkerFirstDelayTicks);
    sched_add_task(link_watch_task, kLinkWatchTicks);

    int error = 0;
    platform::Thread::Options options;
    options.message_queue = true;  // requests posted at once are kept
    thread_ = platform::Thread::start([] { scheduler_thread_proc(); }, options, &error);
    if (!thread_) {
        // Not a case the link's box covers: say why the program ends.
        shut_down_link();
        platform::show_message_box(
            owner, "Couldn't start the scheduler thread: " + platform::system_error_text(error),
            "Error", platform::MessageIcon::Error, platform::MessageButtons::Ok,
            platform::MessageAnswer::Ok);
        return false;
    }
    return true;
}

bool SchedulerRunner::post(uint32_t message, uint32_t request, void *record)
{
    if (!thread_ || !platform::post_thread_message(thread_->id(), message, request, record))
        return false;
    wake_request_worker();
    return true;
}

void SchedulerRunner::shutdown(const KeepServing &keep_serving)
{
    log_message("", "Shutting down...");
    platform::MessageBoxHandler previous = platform::set_message_box_handler(log_box_at_shutdown);
    bool thread_ended = true;
    run_serving([] { shut_down_link(); }, keep_serving);
    log_info("RPC shut down");

    if (thread_) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownWaitMs);
        bool ended = false;
        for (;;) {
            if (keep_serving)
                keep_serving();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ended = thread_->join_for(0);
                break;
            }
            const int slice =
                keep_serving ? std::min<int>(kServeSliceMs, int(left.count())) : int(left.count());
            if (thread_->join_for(slice)) {
                ended = true;
                break;
            }
        }
        if (ended)
            log_info("Scheduler thread shut down");
        else
            log_error("Scheduler thread failed to shut down in time");
        thread_ended = ended;
        thread_.reset();
    }
    log_message("", "Shutdown complete");
    // A scheduler thread still running may yet raise a box as the process
    // ends; only once it is gone do boxes go back to the program's handler.
    if (thread_ended)
        platform::set_message_box_handler(std::move(previous));
}

}  // namespace airbench
