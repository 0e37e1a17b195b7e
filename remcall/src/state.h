#pragma once

// Library-wide state shared by the connection, the operations and the
// scheduler. One instance per process, zero-filled at load.

#include <remcall/remcall.h>

#include <atomic>

namespace remcall {

// True between a successful rpc_initialise and the next rpc_shutdown. Read by
// whichever thread makes remote calls, written by the one opening and closing.
extern std::atomic<bool> g_connection_open;

// Owner of every box the library shows; cleared at the start of rpc_shutdown.
extern std::atomic<RPC_HWND> g_owner_window;

// The scheduler loop keeps going while set. Set at load, cleared by the first
// rpc_shutdown and never set again while the library stays loaded.
extern std::atomic<bool> g_scheduler_running;

// Signals the scheduler's wake-up event, if it exists (the scheduler owns it).
void wake_scheduler();

// The failure report of a remote call: line followed by the transport's last
// error message, in one "RPC error" warning box owned by the owner window,
// or to the program's report handler with the transport's code. Blocks until
// the box is closed.
void show_rpc_failure(const char *line, int code);

// The system's text for an errno value in a warning box titled caption, owned
// by the owner window. Blocks until the box is closed.
void show_system_error(const char *caption, int error_code);

}  // namespace remcall
