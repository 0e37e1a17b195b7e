#pragma once

// Waits (generously) until the event log holds a line equal to text; true
// when it does. For tests that run the scheduler thread on a board.

#include <airbench/event_log.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace airbench::testing {

inline bool wait_for_line(const std::string &text,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        const auto lines = event_log().lines();
        if (std::find(lines.begin(), lines.end(), text) != lines.end())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace airbench::testing
