#pragma once

// The board's own thread: posted tasks in the order posted, and one-shot
// timers in due order, both run there one at a time. It has a lock of its
// own, so that the USB side may post while holding its lock.

#include <boardsim/firmware.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace boardsim::detail {

class BoardThread final : public Timers {
public:
    BoardThread() = default;
    ~BoardThread() override;
    BoardThread(const BoardThread &) = delete;
    BoardThread &operator=(const BoardThread &) = delete;

    // Once.
    void start();
    // Ends the thread after the task it runs; what is still queued is
    // dropped, and so is whatever is posted later. Idempotent.
    void stop();

    // Timers
    void after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    // Runs fn on the thread, after what is already queued there.
    void post(std::function<void()> fn);
    // Blocks until everything posted before the call has run; returns at once
    // on the thread itself (it would wait for itself) and once stopped.
    void sync();

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;             // with lock_
    std::deque<std::function<void()>> tasks_;  // guarded by lock_
    // Due time and sequence number keep timers with equal times in order.
    std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, std::function<void()>>
        timers_;              // guarded by lock_
    uint64_t timer_seq_ = 0;  // guarded by lock_
    bool stopping_ = false;   // guarded by lock_
    std::thread thread_;
    std::thread::id thread_id_;  // guarded by lock_
};

}  // namespace boardsim::detail
