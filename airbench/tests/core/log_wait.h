#pragma once

// Generous waits on the event log, for tests that run the scheduler thread on
// a board.

#include <airbench/event_log.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace airbench::testing {

// Waits until done() holds; true when it does within the time-out.
inline bool wait_until(const std::function<bool()> &done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Waits until the log holds a line equal to text.
inline bool wait_for_line(const std::string &text,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return wait_until(
        [&] {
            const auto lines = event_log().lines();
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        },
        timeout);
}

}  // namespace airbench::testing
