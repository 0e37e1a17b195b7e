#pragma once

// The signals that end a command-line program (SIGINT, SIGTERM, SIGHUP),
// taken through a descriptor so that the program can finish its work (close
// a file, stop a server) instead of dying in the middle of it. Header only.

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>

namespace platform {

// Blocks the termination signals in the calling thread, ignores SIGPIPE (a
// write to a closed pipe then fails with EPIPE) and returns a signalfd that
// becomes readable when one of them arrives; -1 with errno set on failure.
// Call it before any thread starts: threads inherit the mask, and one that
// does not block the signals would take them instead.
inline int take_termination_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

}  // namespace platform
