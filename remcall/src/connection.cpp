// The connection to the board and the library's two ways of reporting a
// failure to the user.

#include "state.h"

#include <pipelane/pipelane.h>
#include <platform/message_box.h>
#include <platform/system_error.h>
#include <remcall/remcall.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace remcall {

std::atomic<bool> g_connection_open{false};
std::atomic<RPC_HWND> g_owner_window{nullptr};
std::atomic<bool> g_scheduler_running{true};

namespace {

// The composed report is at most this long, terminator included.
constexpr int kReportSize = 1024;

// The program's report handler, and the box handler it displaced.
struct ReportSink {
    RPC_REPORT_HANDLER handler = nullptr;
    void *context = nullptr;
};
std::mutex g_report_lock;
ReportSink g_report_sink;                         // guarded by g_report_lock
platform::MessageBoxHandler g_displaced_handler;  // guarded by g_report_lock

ReportSink report_sink()
{
    std::lock_guard<std::mutex> hold(g_report_lock);
    return g_report_sink;
}

// Hands a report to the program's handler; false when none is set.
bool deliver(const char *title, const char *text, const char *message, int code) noexcept
{
    const ReportSink sink = report_sink();
    if (!sink.handler)
        return false;
    const RPC_REPORT_T report = {title, text, message, code};
    sink.handler(&report, sink.context);
    return true;
}

void show_warning(const char *text, const char *title) noexcept
{
    if (deliver(title, text, text, 0))
        return;
    try {
        platform::show_message_box(g_owner_window.load(), text, title,
                                   platform::MessageIcon::Warning, platform::MessageButtons::Ok,
                                   platform::MessageAnswer::Ok);
    } catch (const std::exception &) {
        // Out of memory while composing the box: the call still returns its
        // fallback, the report is lost.
    }
}

}  // namespace

void show_rpc_failure(const char *line, int code)
{
    // One buffer per report rather than one for the library: a refused second
    // call on another thread reports while the first may be reporting too.
    char report[kReportSize];
    int n = std::snprintf(report, sizeof report, "%s", line);
    if (n < 0)
        n = 0;
    if (n > kReportSize - 1)
        n = kReportSize - 1;
    PlUsbGetErrorMessage(kReportSize - n, report + n);
    report[kReportSize - 1] = '\0';
    if (deliver("RPC error", report, report + n, code))
        return;
    show_warning(report, "RPC error");
}

void show_system_error(const char *caption, int error_code)
{
    try {
        const std::string text = platform::system_error_text(error_code);
        show_warning(text.c_str(), caption);
    } catch (const std::exception &) {
    }
}

}  // namespace remcall

using namespace remcall;

extern "C" {

REMCALL_API int rpc_initialise(RPC_HWND owner, PL_USB_EVENT_CALLBACK callback)
{
    g_owner_window.store(owner);
    const PL_USB_ERRCODE code = PlUsbInitialise(callback);
    if (code != PL_USB_OK) {
        show_rpc_failure("rpc_initialise() failed:\n", code);
        return 0;
    }
    g_connection_open.store(true, std::memory_order_release);
    return 1;
}

REMCALL_API int rpc_shutdown(void)
{
    g_owner_window.store(nullptr);
    g_scheduler_running.store(false);
    g_connection_open.store(false, std::memory_order_release);
    wake_scheduler();
    const PL_USB_ERRCODE code = PlUsbShutdown();
    if (code != PL_USB_OK) {
        show_rpc_failure("rpc_shutdown() failed:\n", code);
        return 0;
    }
    return 1;
}

REMCALL_API void rpc_set_report_handler(RPC_REPORT_HANDLER handler, void *context)
{
    std::lock_guard<std::mutex> hold(g_report_lock);
    const bool was_set = g_report_sink.handler != nullptr;
    g_report_sink = {handler, context};
    try {
        if (handler && !was_set) {
            // Pipelane's question comes through the box service, not through
            // Remcall: take the service's place so that it reaches the handler too.
            g_displaced_handler =
                platform::set_message_box_handler([](const platform::MessageBoxRequest &box) {
                    if (!deliver(box.title.c_str(), box.text.c_str(), box.text.c_str(), 0))
                        return platform::default_message_box_handler(box);
                    return platform::effective_default(box);
                });
        } else if (!handler && was_set) {
            platform::set_message_box_handler(std::move(g_displaced_handler));
            g_displaced_handler = nullptr;
        }
    } catch (const std::exception &) {
        // Out of memory taking the box service: Remcall's own reports still
        // reach the handler.
    }
}

}  // extern "C"
