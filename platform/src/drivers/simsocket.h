#pragma once

// The device-layer driver for boards served by boardsim processes: every
// live socket "board-*.sock" in the runtime directory is a present board,
// listed as "simsock:<socket path>". A socket is live when a server of this
// user accepts a connection on it; stale files left by a server that is gone
// are skipped (and left alone). The newest server comes last. A board's
// place is "sim:" and the socket's name without ".sock" ("sim:board-4242");
// its serial and release are asked of the board itself.

#include <platform/device.h>

namespace platform::detail {

// The driver object, alive for the rest of the process.
DeviceDriver &simsocket_driver();

// Registers simsocket_driver() with the device layer at kRankSimulatorProcess.
void register_simsocket_driver();

// Connects to a socket path and checks the server's uid. The descriptor, or
// -1 with errno set (ECONNREFUSED for a stale socket, EACCES for a server of
// another user, EAGAIN for a live server that accepts nobody now). Never
// waits for the server.
int simsocket_connect(const std::string &socket_path);

}  // namespace platform::detail
