// The connection to the board and the library's two ways of reporting a
// failure to the user.

#include "state.h"

#include <pipelane/pipelane.h>
#include <platform/message_box.h>
#include <platform/system_error.h>
#include <remcall/remcall.h>

#include <cstdio>
#include <exception>

namespace remcall {

std::atomic<bool> g_connection_open{false};
std::atomic<RPC_HWND> g_owner_window{nullptr};
std::atomic<bool> g_scheduler_running{true};

namespace {

// The composed report is at most this long, terminator included.
constexpr int kReportSize = 1024;

void show_warning(const char *text, const char *title) noexcept
{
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

void show_rpc_failure(const char *line)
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
    if (PlUsbInitialise(callback) != PL_USB_OK) {
        show_rpc_failure("rpc_initialise() failed:\n");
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
    if (PlUsbShutdown() != PL_USB_OK) {
        show_rpc_failure("rpc_shutdown() failed:\n");
        return 0;
    }
    return 1;
}

}  // extern "C"
