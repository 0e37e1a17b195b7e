#pragma once

// Runs sched_enter_main_loop on a thread of its own, so a test can bound how
// long the loop takes to end. A loop still running at the end is stopped
// through rpc_shutdown, so a failing test never hangs.

#include <remcall/remcall.h>

#include <chrono>
#include <future>
#include <thread>

class LoopRunner {
public:
    LoopRunner()
    {
        std::promise<void> ended;
        ended_ = ended.get_future();
        thread_ = std::thread([p = std::move(ended)]() mutable {
            sched_enter_main_loop();
            p.set_value();
        });
    }
    ~LoopRunner()
    {
        if (!ended_within(std::chrono::milliseconds(0)))
            rpc_shutdown();
        thread_.join();
    }
    LoopRunner(const LoopRunner &) = delete;
    LoopRunner &operator=(const LoopRunner &) = delete;

    bool ended_within(std::chrono::milliseconds limit)
    {
        return ended_.wait_for(limit) == std::future_status::ready;
    }

private:
    std::future<void> ended_;
    std::thread thread_;
};
